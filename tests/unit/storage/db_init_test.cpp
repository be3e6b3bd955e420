#include <set>
#include <string>

#include <gtest/gtest.h>

#include "data_home.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "support/test_support.hpp"
#include "util/fs.hpp"
#include "util/sqlite.hpp"

namespace {

using storage_test::DataHomeTest;
using storage_test::mode_of;
using storage_test::scalar;

std::set<std::string> names_of(util::sqlite::Connection& db, const std::string& type) {
    std::set<std::string> out;
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    st.bind(1, type);
    while (st.step()) out.insert(st.text(0));
    return out;
}

const std::set<std::string> kTables = {"capture_classifications",  "tracking_sessions",
                                       "activity_buckets_5m",      "window_activity_state",
                                       "daily_performance_summary", "weekly_performance_summary",
                                       "monthly_performance_summary", "reports"};
const std::set<std::string> kIndexes = {"idx_capture_timestamp",
                                        "idx_capture_goal_timestamp",
                                        "idx_capture_category_timestamp",
                                        "idx_capture_timestamp_verdict",
                                        "idx_capture_title_timestamp",
                                        "idx_tracking_started_at",
                                        "idx_tracking_ended_at",
                                        "idx_activity_bucket_start",
                                        "idx_window_activity_state_updated_at",
                                        "idx_window_activity_state_latest_timestamp",
                                        "idx_daily_performance_day",
                                        "idx_reports_type_period"};

class DbInitTest : public DataHomeTest {};

TEST_F(DbInitTest, FirstStartCreatesPrivateFolderAndWalDatabaseWithFullSchema) {
    ASSERT_EQ(storage::db_path(), db_file());
    auto done = storage::ensure_db_initialized();
    ASSERT_TRUE(done.ok()) << done.error();

    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_EQ(mode_of(db_file()), 0600u);
    auto db = util::sqlite::Connection::open(db_file(), false);
    EXPECT_EQ(names_of(db, "table"), kTables);
    EXPECT_EQ(names_of(db, "index"), kIndexes);
    auto mode = db.prepare("PRAGMA journal_mode;");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

TEST_F(DbInitTest, SecondStartChangesNothingAndKeepsRows) {
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    {
        auto db = storage::db_health::open_connection(db_file());
        db.exec("INSERT INTO capture_classifications (timestamp, app) VALUES ('2024-01-01T10:00:00+00:00', 'Term')");
    }
    testing::internal::CaptureStderr();
    auto again = storage::ensure_db_initialized();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(again.ok()) << again.error();

    auto db = util::sqlite::Connection::open(db_file(), false);
    EXPECT_EQ(names_of(db, "table"), kTables);
    EXPECT_EQ(names_of(db, "index"), kIndexes);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 1);
}

TEST_F(DbInitTest, OlderDatabaseGainsActivityLabelAndMissingTables) {
    ASSERT_TRUE(util::fs::create_dirs(data_dir()).ok());
    {
        auto db = util::sqlite::Connection::open(db_file());
        db.exec(
            "CREATE TABLE capture_classifications (id INTEGER PRIMARY KEY, timestamp TEXT NOT NULL, goal TEXT, app TEXT,"
            " window_title TEXT, ocr_preview TEXT, ocr_char_count INTEGER, screenshot_path TEXT, relevance_score "
            "INTEGER, llm_category TEXT, llm_reason TEXT, llm_raw_json TEXT, pipeline_ms INTEGER, human_signal TEXT,"
            " human_confidence INTEGER);"
            "INSERT INTO capture_classifications (timestamp, app, relevance_score) VALUES ('t1', 'Editor', 80);"
            "CREATE TABLE tracking_sessions (id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT, source "
            "TEXT);"
            "INSERT INTO tracking_sessions (started_at, source) VALUES ('s1', 'manual');");
    }
    ASSERT_TRUE(storage::ensure_db_initialized().ok());

    auto db = util::sqlite::Connection::open(db_file(), false);
    EXPECT_EQ(names_of(db, "table"), kTables);
    auto row = db.prepare("SELECT timestamp, app, relevance_score, activity_label FROM capture_classifications");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.text(0), "t1");
    EXPECT_EQ(row.text(1), "Editor");
    EXPECT_EQ(row.int64(2), 80);
    EXPECT_EQ(row.text(3), "");
    EXPECT_FALSE(row.step());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM tracking_sessions WHERE source = 'manual'"), 1);
}

TEST_F(DbInitTest, NoHomeFolderFailsWithoutCreatingAnything) {
    auto done = storage::ensure_db_initialized(std::nullopt);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "Home directory not found");
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(DbInitTest, UncreatableFolderGivesTheFileSystemText) {
    test::write_text(home_ / ".tarnwick", "a file where the folder should be");
    auto done = storage::ensure_db_initialized();
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().find("os error"), std::string::npos) << done.error();
}

TEST_F(DbInitTest, StartupLineReportsFailureAndGivesPath) {
    test::write_text(home_ / ".tarnwick", "not a folder");
    testing::internal::CaptureStderr();
    auto path = storage::initialize_database_at_startup();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(path, db_file());
    EXPECT_EQ(err.rfind("[DB] initialization failed: ", 0), 0u) << err;
}

TEST_F(DbInitTest, DamagedFileIsQuarantinedAndReplacedInTheSameStart) {
    ASSERT_TRUE(util::fs::create_dirs(data_dir()).ok());
    test::write_text(db_file(), "this is plain text, not a database, and long enough to fill a header ....");

    testing::internal::CaptureStderr();
    auto done = storage::ensure_db_initialized();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done.ok()) << done.error();

    auto backup = storage::db_health::last_backup_path();
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(std::filesystem::path(*backup).parent_path(), data_dir() / "corrupted-backups");
    EXPECT_EQ(test::read_text(*backup).rfind("this is plain text", 0), 0u);
    EXPECT_NE(err.find("[DB Repair] startup integrity check failed for " + db_file().string() +
                       " — quarantining and recreating\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[DB Repair] startup integrity check: corrupted database quarantined at " + *backup),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[DB Repair] Previous database was corrupted and has been reset. Backup kept at: " + *backup +
                       "\n"),
              std::string::npos)
        << err;

    auto db = util::sqlite::Connection::open(db_file(), false);
    EXPECT_EQ(names_of(db, "table"), kTables);
    EXPECT_EQ(storage::db_health::get_db_health_json(),
              "{\"repaired_this_session\":true,\"corrupted_backup_path\":\"" + *backup + "\"}");
}

}  // namespace
