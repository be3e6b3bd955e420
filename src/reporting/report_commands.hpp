#pragma once
// The stored reports as the page sees them: the report record, the one way
// every report operation opens the database, the saving of a generated
// report, and the page's report commands (read, list, delete, open a
// published link, save a PDF, publish).
//
// Every operation opens its own connection on the calling thread and drops it
// when done; nothing here holds a lock. Failures come back as error texts,
// which the dispatcher hands to the page.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/dto.hpp"
#include "storage/report_repo.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace report_commands {

// The report record of the page. Written to JSON with exactly these fourteen
// keys in this order; the share fields are null until the report is published.
struct ReportDto {
    std::int64_t id = 0;
    std::string report_type;   // "daily" or "weekly"
    std::string period_start;  // first day, "%Y-%m-%d"
    std::string period_end;    // last day, "%Y-%m-%d"
    std::string goal;
    std::string markdown;
    std::vector<reporting::dto::ActivityShare> activities;
    std::int64_t focus_seconds = 0;
    std::int64_t active_seconds = 0;
    std::string model;
    std::string created_at;  // RFC 3339
    std::optional<std::string> share_id;
    std::optional<std::string> share_url;
    std::optional<std::string> shared_at;
    friend bool operator==(const ReportDto&, const ReportDto&) = default;
};

util::json::Ordered to_json(const ReportDto& report);

// The stored row as a record. Stored activities that do not read give an
// empty list, never an error.
ReportDto row_to_dto(storage::report_repo::ReportRow row);

// A new connection to the database with the reports table and its index in
// place (created when missing). "Home directory not found" without a home
// folder; otherwise the database's error text.
util::Result<util::sqlite::Connection> open_report_db();

// Stores a generated report: a new row, or the row of the same type and first
// day rewritten in place (same id) with its publication withdrawn. Gives the
// stored record.
util::Result<ReportDto> store_report(storage::report_repo::NewReport report);

// "get_report": the record with this id, else "Report not found".
util::Result<ReportDto> get_report(std::int64_t report_id);

// "list_reports": every record, the newest first day first and, on one day,
// "daily" before "weekly".
util::Result<std::vector<ReportDto>> list_reports();

// "delete_report": removes the row; an id that matches none is no error.
util::Status delete_report(std::int64_t report_id);

// "open_share_url": opens a published link in the default browser. The text
// is trimmed and must start with "https://" or "http://" (exactly so), else
// "Invalid URL". The "open" tool gets the link as its one argument and is not
// waited for; the system's text when it cannot be started.
util::Status open_share_url(std::string_view url);

// --- PDF saving ---

// The file name for a PDF the page offers: "/", ":", "\" and NUL become "-",
// white space around is dropped; empty gives "pellmarsh-report.pdf", a name
// not ending in ".pdf" (any letter case) gets ".pdf" appended.
std::string pdf_file_name(std::string_view offered);

// The name without every trailing ".pdf" (lower case only): the stem of the
// " (n)" candidates.
std::string pdf_stem(std::string_view name);

// "save_report_pdf": decodes the Base64 data (strict, white space around
// allowed) before touching the disk, writes it under a free name in the
// Downloads folder (the home folder when there is none), reveals the file
// and gives its path. An existing name, a link included, is never followed
// or overwritten: the next " (n)" candidate is taken.
util::Result<std::string> save_report_pdf(std::string_view file_name, std::string_view base64_data);

// --- publishing ---

// The address of the report sharing service: PELLMARSH_SHARE_BASE_URL read at
// every call, trimmed and without trailing "/", or the build's default when
// it is unset, not valid UTF-8, or only blanks and slashes.
std::string share_base_url();

// The publish request body: compact JSON with its members (and those of each
// activity row) in ascending key order.
std::string publish_body(const storage::report_repo::ReportRow& row);

struct ShareOptions {
    // The whole publish exchange.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
};

// "share_report": publishes the report once and stores the service's id, the
// link and the time on its row; a report that already has a link is answered
// as stored without any request.
util::Result<ReportDto> share_report(std::int64_t report_id, const util::time::Clock& clock = util::time::system_clock(),
                                     const ShareOptions& options = {});

}  // namespace report_commands
