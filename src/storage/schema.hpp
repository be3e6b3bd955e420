#pragma once
// The database schema: eight tables and their twelve indexes.
//
// Every statement uses IF NOT EXISTS, so running the batches again on an
// existing file changes nothing; an existing table is never rebuilt. The only
// change ever made to an existing table is the `activity_label` column that
// older capture tables lack.
#include <array>
#include <string_view>

#include "util/result.hpp"

namespace util::sqlite {
class Connection;
}

namespace storage::schema {

// `capture_classifications` and its five indexes. The last two serve the
// dashboard and the tray: the counts and charts of a day, and the tray's
// check of the day's captures, read only the id, time, category and score
// (covered by one index), and the capture detail finds a window title's
// captures around a time.
inline constexpr std::string_view kCaptureClassifications =
    "CREATE TABLE IF NOT EXISTS capture_classifications ("
    "id INTEGER PRIMARY KEY, "
    "timestamp TEXT NOT NULL, "
    "goal TEXT, "
    "app TEXT, "
    "window_title TEXT, "
    "ocr_preview TEXT, "
    "ocr_char_count INTEGER, "
    "screenshot_path TEXT, "
    "relevance_score INTEGER, "
    "llm_category TEXT, "
    "llm_reason TEXT, "
    "llm_raw_json TEXT, "
    "pipeline_ms INTEGER, "
    "human_signal TEXT, "
    "human_confidence INTEGER, "
    "activity_label TEXT NOT NULL DEFAULT ''"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_capture_timestamp ON capture_classifications(timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_capture_goal_timestamp ON capture_classifications(goal, timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_capture_category_timestamp ON capture_classifications(llm_category, timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_capture_timestamp_verdict "
    "ON capture_classifications(timestamp, llm_category, relevance_score);"
    "CREATE INDEX IF NOT EXISTS idx_capture_title_timestamp ON capture_classifications(window_title, timestamp);";

// Adds the column to a capture table written before it existed. On a table
// that has it, the statement fails with a duplicate-column error, which is
// expected and ignored (see add_activity_label_column).
inline constexpr std::string_view kAddActivityLabel =
    "ALTER TABLE capture_classifications ADD COLUMN activity_label TEXT NOT NULL DEFAULT ''";

// `tracking_sessions` and its two indexes.
inline constexpr std::string_view kTrackingSessions =
    "CREATE TABLE IF NOT EXISTS tracking_sessions ("
    "id INTEGER PRIMARY KEY, "
    "started_at TEXT NOT NULL, "
    "ended_at TEXT, "
    "source TEXT"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_tracking_started_at ON tracking_sessions(started_at);"
    "CREATE INDEX IF NOT EXISTS idx_tracking_ended_at ON tracking_sessions(ended_at);";

// `activity_buckets_5m` and its index (kept although the column is the key).
inline constexpr std::string_view kActivityBuckets =
    "CREATE TABLE IF NOT EXISTS activity_buckets_5m ("
    "bucket_start TEXT PRIMARY KEY, "
    "tracked_seconds INTEGER NOT NULL DEFAULT 0, "
    "active_seconds INTEGER NOT NULL DEFAULT 0, "
    "keyboard_count INTEGER NOT NULL DEFAULT 0, "
    "mouse_count INTEGER NOT NULL DEFAULT 0, "
    "mouse_total_distance REAL NOT NULL DEFAULT 0, "
    "keyboard_series_json TEXT NOT NULL DEFAULT '[]', "
    "mouse_series_json TEXT NOT NULL DEFAULT '[]', "
    "bot_risk_score REAL NOT NULL DEFAULT 0, "
    "updated_at TEXT NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_activity_bucket_start ON activity_buckets_5m(bucket_start);";

// `window_activity_state` and its two indexes.
inline constexpr std::string_view kWindowActivityState =
    "CREATE TABLE IF NOT EXISTS window_activity_state ("
    "app TEXT NOT NULL, "
    "window_title TEXT NOT NULL, "
    "latest_timestamp TEXT NOT NULL, "
    "trigger_source TEXT NOT NULL DEFAULT '', "
    "status TEXT NOT NULL DEFAULT '', "
    "llm_category TEXT NOT NULL DEFAULT 'unclear', "
    "relevance_score INTEGER NOT NULL DEFAULT 0, "
    "llm_reason TEXT NOT NULL DEFAULT '', "
    "activity_label TEXT NOT NULL DEFAULT '', "
    "active_seconds INTEGER NOT NULL DEFAULT 0, "
    "inactive_seconds INTEGER NOT NULL DEFAULT 0, "
    "keyboard_actions INTEGER NOT NULL DEFAULT 0, "
    "mouse_actions INTEGER NOT NULL DEFAULT 0, "
    "updated_at TEXT NOT NULL, "
    "PRIMARY KEY (app, window_title)"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_window_activity_state_updated_at ON window_activity_state(updated_at);"
    "CREATE INDEX IF NOT EXISTS idx_window_activity_state_latest_timestamp "
    "ON window_activity_state(latest_timestamp);";

// The three performance summary tables; only the daily one has an index.
inline constexpr std::string_view kPerformanceSummaries =
    "CREATE TABLE IF NOT EXISTS daily_performance_summary ("
    "day TEXT PRIMARY KEY, "
    "tracked_seconds INTEGER NOT NULL DEFAULT 0, "
    "active_seconds INTEGER NOT NULL DEFAULT 0, "
    "working_seconds INTEGER NOT NULL DEFAULT 0, "
    "capture_total INTEGER NOT NULL DEFAULT 0, "
    "unrelated_capture_total INTEGER NOT NULL DEFAULT 0, "
    "tracked_ratio REAL NOT NULL DEFAULT 0, "
    "untracked_ratio REAL NOT NULL DEFAULT 0, "
    "active_ratio REAL NOT NULL DEFAULT 0, "
    "green_ratio REAL NOT NULL DEFAULT 0, "
    "red_ratio REAL NOT NULL DEFAULT 0, "
    "activity_count INTEGER NOT NULL DEFAULT 0, "
    "bot_risk_score REAL NOT NULL DEFAULT 0, "
    "updated_at TEXT NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_daily_performance_day ON daily_performance_summary(day);"
    "CREATE TABLE IF NOT EXISTS weekly_performance_summary ("
    "week_end_day TEXT PRIMARY KEY, "
    "week_start_day TEXT NOT NULL, "
    "tracked_seconds INTEGER NOT NULL DEFAULT 0, "
    "active_seconds INTEGER NOT NULL DEFAULT 0, "
    "working_seconds INTEGER NOT NULL DEFAULT 0, "
    "capture_total INTEGER NOT NULL DEFAULT 0, "
    "unrelated_capture_total INTEGER NOT NULL DEFAULT 0, "
    "bot_risk_score REAL NOT NULL DEFAULT 0, "
    "updated_at TEXT NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS monthly_performance_summary ("
    "range_end_day TEXT PRIMARY KEY, "
    "range_start_day TEXT NOT NULL, "
    "tracked_seconds INTEGER NOT NULL DEFAULT 0, "
    "active_seconds INTEGER NOT NULL DEFAULT 0, "
    "working_seconds INTEGER NOT NULL DEFAULT 0, "
    "capture_total INTEGER NOT NULL DEFAULT 0, "
    "unrelated_capture_total INTEGER NOT NULL DEFAULT 0, "
    "bot_risk_score REAL NOT NULL DEFAULT 0, "
    "updated_at TEXT NOT NULL"
    ");";

// `reports` and its index. The report commands run this batch again on
// their own connection before they use the table.
inline constexpr std::string_view kReports =
    "CREATE TABLE IF NOT EXISTS reports ("
    "id INTEGER PRIMARY KEY, "
    "report_type TEXT NOT NULL, "
    "period_start TEXT NOT NULL, "
    "period_end TEXT NOT NULL, "
    "goal TEXT NOT NULL DEFAULT '', "
    "markdown TEXT NOT NULL, "
    "activities_json TEXT NOT NULL DEFAULT '[]', "
    "focus_seconds INTEGER NOT NULL DEFAULT 0, "
    "active_seconds INTEGER NOT NULL DEFAULT 0, "
    "model TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL, "
    "share_id TEXT, "
    "share_url TEXT, "
    "shared_at TEXT, "
    "UNIQUE(report_type, period_start)"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_reports_type_period ON reports(report_type, period_start);";

// The batches that follow the column addition, in the order they run.
inline constexpr std::array<std::string_view, 5> kLaterBatches = {
    kTrackingSessions, kActivityBuckets, kWindowActivityState, kPerformanceSummaries, kReports};

// Runs the ALTER of kAddActivityLabel and ignores its outcome entirely.
void add_activity_label_column(util::sqlite::Connection& db);

// Creates every missing table and index and adds the `activity_label` column
// to an older capture table: the capture batch, the column addition, then
// kLaterBatches in order. Stops at the first failing batch with SQLite's
// message; what ran before it stays in effect. Safe to run on every start.
util::Status create_all(util::sqlite::Connection& db);

// Creates `reports` and its index when missing (the report commands' batch).
util::Status create_reports(util::sqlite::Connection& db);

}  // namespace storage::schema
