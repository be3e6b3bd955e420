#pragma once
// Databases for the store tests.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "storage/capture_repo.hpp"
#include "storage/schema.hpp"
#include "util/sqlite.hpp"

namespace storage_test {

// An in-memory database with the full schema.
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

// Replaces `table` by a copy of it (rows included) whose columns declare no
// type and no constraint, so that a test can put any value in any column,
// as an older or damaged file might hold.
inline void loosen(util::sqlite::Connection& db, const std::string& table) {
    auto st = db.prepare("SELECT group_concat(name, ', ') FROM (SELECT name FROM pragma_table_info(?1) ORDER BY cid)");
    st.bind(1, table);
    ASSERT_TRUE(st.step());
    std::string columns = st.text(0);
    db.exec("ALTER TABLE " + table + " RENAME TO " + table + "_typed; CREATE TABLE " + table + " (" + columns +
            "); INSERT INTO " + table + " SELECT * FROM " + table + "_typed;");
}

// A capture with every field filled.
inline storage::capture_repo::CaptureClassification sample_capture(std::string ts, std::string category = "relevant",
                                                                   std::int64_t score = 80) {
    storage::capture_repo::CaptureClassification c;
    c.timestamp = std::move(ts);
    c.goal = "Write the thesis";
    c.app = "Editor";
    c.window_title = "chapter3.tex";
    c.ocr_preview = "Results";
    c.ocr_char_count = 7;
    c.screenshot_path = "/shots/a.jpg";
    c.relevance_score = score;
    c.llm_category = std::move(category);
    c.llm_reason = "writing";
    c.llm_raw_json = "{}";
    c.pipeline_ms = 1200;
    c.human_signal = "typing";
    c.human_confidence = 90;
    c.activity_label = "Thesis writing";
    return c;
}

}  // namespace storage_test
