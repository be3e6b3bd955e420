#pragma once
// An in-memory database with the full schema, for the store tests.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "storage/schema.hpp"
#include "util/sqlite.hpp"

namespace storage_test {

inline util::sqlite::Connection schema_db() {
    auto db = util::sqlite::Connection::open(":memory:");
    auto created = storage::schema::create_all(db);
    if (!created) ADD_FAILURE() << created.error();
    return db;
}

inline std::int64_t count_rows(util::sqlite::Connection& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.step());
    return st.int64(0);
}

}  // namespace storage_test
