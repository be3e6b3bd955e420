#pragma once
// Store of the generated reports (table reports), one per report type and
// first day.
//
// Every operation runs on the caller's connection, prepares its statement
// anew and returns SQLite's error text unchanged; nothing is printed. The
// callers create the table first (storage::schema::create_reports).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace util::sqlite {
class Connection;
class Statement;
}  // namespace util::sqlite

namespace storage::report_repo {

struct ReportRow {
    std::int64_t id = 0;
    std::string report_type;   // "daily" or "weekly"
    std::string period_start;  // first day, "%Y-%m-%d"
    std::string period_end;    // last day, "%Y-%m-%d"
    std::string goal;
    std::string markdown;
    std::string activities_json;
    std::int64_t focus_seconds = 0;
    std::int64_t active_seconds = 0;
    std::string model;
    std::string created_at;  // RFC 3339
    std::optional<std::string> share_id;
    std::optional<std::string> share_url;
    std::optional<std::string> shared_at;
    friend bool operator==(const ReportRow&, const ReportRow&) = default;
};

struct NewReport {
    std::string report_type;
    std::string period_start;
    std::string period_end;
    std::string goal;
    std::string markdown;
    std::string activities_json = "[]";
    std::int64_t focus_seconds = 0;
    std::int64_t active_seconds = 0;
    std::string model;
    std::string created_at;
};

// Reads the current row of a statement whose columns are the fourteen
// fields in order. Throws util::sqlite::Error for a column that does not read.
ReportRow row_to_report(const util::sqlite::Statement& st);

// Stores the report, overwriting in place (same id) the report of the same
// type and first day and withdrawing its publication; gives the row's id.
util::Result<std::int64_t> upsert(util::sqlite::Connection& db, const NewReport& report);

// Every report, newest first day first, "daily" before "weekly" on one day.
util::Result<std::vector<ReportRow>> list_all(util::sqlite::Connection& db);

// The report with this id, or none.
util::Result<std::optional<ReportRow>> get_by_id(util::sqlite::Connection& db, std::int64_t id);

// Daily reports whose first day lies from `start` to `end`, both included
// (text comparison), ascending.
util::Result<std::vector<ReportRow>> daily_reports_in_range(util::sqlite::Connection& db, const std::string& start,
                                                            const std::string& end);

// Records a publication; an id that matches no row changes nothing.
util::Status set_share(util::sqlite::Connection& db, std::int64_t id, const std::string& share_id,
                       const std::string& share_url, const std::string& shared_at);

}  // namespace storage::report_repo
