#pragma once
// A temporary home folder with the database paths of the program, and a clean
// process-wide database state (no quarantine recorded, no idle connection)
// before and after each test.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/db_health.hpp"
#include "support/test_support.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace storage_test {

// 2027-01-15 08:00:00 UTC, a fixed "now" for quarantine names and snapshot days.
inline const util::time::Instant kFixedNow{std::chrono::seconds(1'800'000'000)};

class DataHomeTest : public ::testing::Test {
protected:
    void SetUp() override { storage::db_health::reset_session_state(); }
    void TearDown() override { storage::db_health::reset_session_state(); }

    std::filesystem::path data_dir() const { return home_ / ".tarnwick"; }
    std::filesystem::path db_file() const { return data_dir() / "tarnwick.db"; }

    test::TempHome home_;
};

inline unsigned mode_of(const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

inline std::int64_t scalar(util::sqlite::Connection& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.int64(0);
}

}  // namespace storage_test
