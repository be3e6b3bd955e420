#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/schema.hpp"
#include "store_test_db.hpp"
#include "support/test_support.hpp"
#include "util/sqlite.hpp"

namespace {

using util::sqlite::Connection;

std::set<std::string> names_of(Connection& db, const std::string& type) {
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    st.bind(1, type);
    std::set<std::string> names;
    while (st.step()) names.insert(st.text(0));
    return names;
}

std::string schema_text(Connection& db) {
    auto st = db.prepare("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
    EXPECT_TRUE(st.step());
    return st.text_or_empty(0);
}

std::vector<std::string> columns_of(Connection& db, const std::string& table) {
    auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    st.bind(1, table);
    std::vector<std::string> cols;
    while (st.step()) cols.push_back(st.text(0));
    return cols;
}

TEST(Schema, CreatesEightTablesAndTenIndexes) {
    auto db = storage_test::schema_db();
    EXPECT_EQ(names_of(db, "table"),
              (std::set<std::string>{"capture_classifications", "tracking_sessions", "activity_buckets_5m",
                                     "window_activity_state", "daily_performance_summary",
                                     "weekly_performance_summary", "monthly_performance_summary", "reports"}));
    EXPECT_EQ(names_of(db, "index"),
              (std::set<std::string>{"idx_capture_timestamp", "idx_capture_goal_timestamp",
                                     "idx_capture_category_timestamp", "idx_tracking_started_at",
                                     "idx_tracking_ended_at", "idx_activity_bucket_start",
                                     "idx_window_activity_state_updated_at",
                                     "idx_window_activity_state_latest_timestamp", "idx_daily_performance_day",
                                     "idx_reports_type_period"}));
    EXPECT_EQ(columns_of(db, "monthly_performance_summary").front(), "range_end_day");
    EXPECT_EQ(columns_of(db, "capture_classifications").back(), "activity_label");
}

TEST(Schema, SecondRunChangesNothingAndKeepsRows) {
    test::TempDir dir;
    auto db = Connection::open(dir / "t.db");
    ASSERT_TRUE(storage::schema::create_all(db).ok());
    db.exec("INSERT INTO tracking_sessions (started_at, source) VALUES ('2025-01-01T09:00:00+01:00', 'x')");
    std::string before = schema_text(db);
    auto again = storage::schema::create_all(db);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(schema_text(db), before);
    EXPECT_EQ(storage_test::count_rows(db, "SELECT COUNT(*) FROM tracking_sessions"), 1);
}

TEST(Schema, OldCaptureTableGainsActivityLabel) {
    auto db = Connection::open(":memory:");
    db.exec(
        "CREATE TABLE capture_classifications (id INTEGER PRIMARY KEY, timestamp TEXT NOT NULL, goal TEXT, "
        "app TEXT, window_title TEXT, ocr_preview TEXT, ocr_char_count INTEGER, screenshot_path TEXT, "
        "relevance_score INTEGER, llm_category TEXT, llm_reason TEXT, llm_raw_json TEXT, pipeline_ms INTEGER, "
        "human_signal TEXT, human_confidence INTEGER);"
        "INSERT INTO capture_classifications (timestamp, app, relevance_score) "
        "VALUES ('2025-01-01T09:00:00+01:00', 'Editor', 80);");
    ASSERT_TRUE(storage::schema::create_all(db).ok());
    auto st = db.prepare("SELECT app, relevance_score, activity_label FROM capture_classifications");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "Editor");
    EXPECT_EQ(st.int64(1), 80);
    EXPECT_EQ(st.text(2), "");
    EXPECT_FALSE(st.step());
}

TEST(Schema, MissingTableIsAddedWhileOthersKeepTheirRows) {
    auto db = storage_test::schema_db();
    db.exec("INSERT INTO tracking_sessions (started_at) VALUES ('2025-01-01T09:00:00+01:00'); DROP TABLE reports;");
    ASSERT_TRUE(storage::schema::create_all(db).ok());
    EXPECT_TRUE(names_of(db, "table").count("reports"));
    EXPECT_TRUE(names_of(db, "index").count("idx_reports_type_period"));
    EXPECT_EQ(storage_test::count_rows(db, "SELECT COUNT(*) FROM tracking_sessions"), 1);
}

TEST(Schema, FailingBatchStopsAndKeepsWhatRanBefore) {
    auto db = Connection::open(":memory:");
    // A view under a table's name makes that table's batch fail at its index.
    db.exec("CREATE VIEW window_activity_state AS SELECT 1 AS x");
    auto created = storage::schema::create_all(db);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "views may not be indexed");
    auto tables = names_of(db, "table");
    EXPECT_TRUE(tables.count("activity_buckets_5m"));
    EXPECT_FALSE(tables.count("daily_performance_summary"));
}

TEST(Schema, ReportsBatchRunsOnItsOwn) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(storage::schema::create_reports(db).ok());
    ASSERT_TRUE(storage::schema::create_reports(db).ok());
    EXPECT_EQ(names_of(db, "table"), std::set<std::string>{"reports"});
    EXPECT_EQ(names_of(db, "index"), std::set<std::string>{"idx_reports_type_period"});
}

}  // namespace
