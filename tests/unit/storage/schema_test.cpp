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

TEST(Schema, CreatesEightTablesAndTwelveIndexes) {
    auto db = storage_test::schema_db();
    EXPECT_EQ(names_of(db, "table"),
              (std::set<std::string>{"capture_classifications", "tracking_sessions", "activity_buckets_5m",
                                     "window_activity_state", "daily_performance_summary",
                                     "weekly_performance_summary", "monthly_performance_summary", "reports"}));
    EXPECT_EQ(names_of(db, "index"),
              (std::set<std::string>{"idx_capture_timestamp", "idx_capture_goal_timestamp",
                                     "idx_capture_category_timestamp", "idx_capture_timestamp_verdict",
                                     "idx_capture_title_timestamp", "idx_tracking_started_at",
                                     "idx_tracking_ended_at", "idx_activity_bucket_start",
                                     "idx_window_activity_state_updated_at",
                                     "idx_window_activity_state_latest_timestamp", "idx_daily_performance_day",
                                     "idx_reports_type_period"}));
    EXPECT_EQ(columns_of(db, "monthly_performance_summary").front(), "range_end_day");
    EXPECT_EQ(columns_of(db, "capture_classifications").back(), "activity_label");
}

// Each column as "name TYPE", then " NOT NULL", " DEFAULT x" and " PK n"
// where they apply: the file format every reader relies on.
std::vector<std::string> declared_columns(Connection& db, const std::string& table) {
    auto st = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
    st.bind(1, table);
    std::vector<std::string> cols;
    while (st.step()) {
        std::string col = st.text(0) + " " + st.text(1);
        if (st.int64(2)) col += " NOT NULL";
        if (!st.is_null(3)) col += " DEFAULT " + st.text(3);
        if (st.int64(4)) col += " PK " + std::to_string(st.int64(4));
        cols.push_back(col);
    }
    return cols;
}

std::vector<std::string> index_columns(Connection& db, const std::string& index) {
    auto st = db.prepare("SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
    st.bind(1, index);
    std::vector<std::string> cols;
    while (st.step()) cols.push_back(st.text(0));
    return cols;
}

TEST(Schema, ColumnsTypesDefaultsAndKeys) {
    auto db = storage_test::schema_db();
    using Cols = std::vector<std::string>;
    const Cols summary_tail = {"tracked_seconds INTEGER NOT NULL DEFAULT 0",
                               "active_seconds INTEGER NOT NULL DEFAULT 0",
                               "working_seconds INTEGER NOT NULL DEFAULT 0",
                               "capture_total INTEGER NOT NULL DEFAULT 0",
                               "unrelated_capture_total INTEGER NOT NULL DEFAULT 0",
                               "bot_risk_score REAL NOT NULL DEFAULT 0", "updated_at TEXT NOT NULL"};
    auto with_tail = [&](Cols head) {
        head.insert(head.end(), summary_tail.begin(), summary_tail.end());
        return head;
    };
    const std::pair<const char*, Cols> tables[] = {
        {"capture_classifications",
         {"id INTEGER PK 1", "timestamp TEXT NOT NULL", "goal TEXT", "app TEXT", "window_title TEXT",
          "ocr_preview TEXT", "ocr_char_count INTEGER", "screenshot_path TEXT", "relevance_score INTEGER",
          "llm_category TEXT", "llm_reason TEXT", "llm_raw_json TEXT", "pipeline_ms INTEGER", "human_signal TEXT",
          "human_confidence INTEGER", "activity_label TEXT NOT NULL DEFAULT ''"}},
        {"tracking_sessions", {"id INTEGER PK 1", "started_at TEXT NOT NULL", "ended_at TEXT", "source TEXT"}},
        {"activity_buckets_5m",
         {"bucket_start TEXT PK 1", "tracked_seconds INTEGER NOT NULL DEFAULT 0",
          "active_seconds INTEGER NOT NULL DEFAULT 0", "keyboard_count INTEGER NOT NULL DEFAULT 0",
          "mouse_count INTEGER NOT NULL DEFAULT 0", "mouse_total_distance REAL NOT NULL DEFAULT 0",
          "keyboard_series_json TEXT NOT NULL DEFAULT '[]'", "mouse_series_json TEXT NOT NULL DEFAULT '[]'",
          "bot_risk_score REAL NOT NULL DEFAULT 0", "updated_at TEXT NOT NULL"}},
        {"window_activity_state",
         {"app TEXT NOT NULL PK 1", "window_title TEXT NOT NULL PK 2", "latest_timestamp TEXT NOT NULL",
          "trigger_source TEXT NOT NULL DEFAULT ''", "status TEXT NOT NULL DEFAULT ''",
          "llm_category TEXT NOT NULL DEFAULT 'unclear'", "relevance_score INTEGER NOT NULL DEFAULT 0",
          "llm_reason TEXT NOT NULL DEFAULT ''", "activity_label TEXT NOT NULL DEFAULT ''",
          "active_seconds INTEGER NOT NULL DEFAULT 0", "inactive_seconds INTEGER NOT NULL DEFAULT 0",
          "keyboard_actions INTEGER NOT NULL DEFAULT 0", "mouse_actions INTEGER NOT NULL DEFAULT 0",
          "updated_at TEXT NOT NULL"}},
        {"daily_performance_summary",
         {"day TEXT PK 1", "tracked_seconds INTEGER NOT NULL DEFAULT 0", "active_seconds INTEGER NOT NULL DEFAULT 0",
          "working_seconds INTEGER NOT NULL DEFAULT 0", "capture_total INTEGER NOT NULL DEFAULT 0",
          "unrelated_capture_total INTEGER NOT NULL DEFAULT 0", "tracked_ratio REAL NOT NULL DEFAULT 0",
          "untracked_ratio REAL NOT NULL DEFAULT 0", "active_ratio REAL NOT NULL DEFAULT 0",
          "green_ratio REAL NOT NULL DEFAULT 0", "red_ratio REAL NOT NULL DEFAULT 0",
          "activity_count INTEGER NOT NULL DEFAULT 0", "bot_risk_score REAL NOT NULL DEFAULT 0",
          "updated_at TEXT NOT NULL"}},
        {"weekly_performance_summary", with_tail({"week_end_day TEXT PK 1", "week_start_day TEXT NOT NULL"})},
        {"monthly_performance_summary", with_tail({"range_end_day TEXT PK 1", "range_start_day TEXT NOT NULL"})},
        {"reports",
         {"id INTEGER PK 1", "report_type TEXT NOT NULL", "period_start TEXT NOT NULL", "period_end TEXT NOT NULL",
          "goal TEXT NOT NULL DEFAULT ''", "markdown TEXT NOT NULL", "activities_json TEXT NOT NULL DEFAULT '[]'",
          "focus_seconds INTEGER NOT NULL DEFAULT 0", "active_seconds INTEGER NOT NULL DEFAULT 0",
          "model TEXT NOT NULL DEFAULT ''", "created_at TEXT NOT NULL", "share_id TEXT", "share_url TEXT",
          "shared_at TEXT"}},
    };
    for (const auto& [table, expected] : tables) EXPECT_EQ(declared_columns(db, table), expected) << table;

    const std::pair<const char*, Cols> indexes[] = {
        {"idx_capture_timestamp", {"timestamp"}},
        {"idx_capture_goal_timestamp", {"goal", "timestamp"}},
        {"idx_capture_category_timestamp", {"llm_category", "timestamp"}},
        {"idx_capture_timestamp_verdict", {"timestamp", "llm_category", "relevance_score"}},
        {"idx_capture_title_timestamp", {"window_title", "timestamp"}},
        {"idx_tracking_started_at", {"started_at"}},
        {"idx_tracking_ended_at", {"ended_at"}},
        {"idx_activity_bucket_start", {"bucket_start"}},
        {"idx_window_activity_state_updated_at", {"updated_at"}},
        {"idx_window_activity_state_latest_timestamp", {"latest_timestamp"}},
        {"idx_daily_performance_day", {"day"}},
        {"idx_reports_type_period", {"report_type", "period_start"}},
    };
    for (const auto& [index, expected] : indexes) EXPECT_EQ(index_columns(db, index), expected) << index;
    // The one table constraint besides the keys: one report per type and first day.
    EXPECT_EQ(index_columns(db, "sqlite_autoindex_reports_1"), (Cols{"report_type", "period_start"}));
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
