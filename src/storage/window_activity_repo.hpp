#pragma once
// Store of the per-window verdicts and input figures (table
// window_activity_state), keyed by (app, window_title).
//
// Every operation runs on the caller's connection, prepares its statement
// anew and returns SQLite's error text unchanged; nothing is printed.
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace util::sqlite {
class Connection;
}

namespace storage::window_activity_repo {

struct WindowActivityRow {
    std::string app;
    std::string window_title;
    std::string latest_timestamp;
    std::string trigger_source;
    std::string status;
    std::string llm_category;
    std::int64_t relevance_score = 0;
    std::string llm_reason;
    std::string activity_label;
    std::int64_t active_seconds = 0;
    std::int64_t inactive_seconds = 0;
    std::int64_t keyboard_actions = 0;
    std::int64_t mouse_actions = 0;
    std::string updated_at;
    friend bool operator==(const WindowActivityRow&, const WindowActivityRow&) = default;
};

// Records a verdict: every verdict column and both times are set; the four
// counters of an existing row are kept (a new row starts them at 0).
util::Status upsert_verdict(util::sqlite::Connection& db, const std::string& app, const std::string& window_title,
                            const std::string& latest_timestamp, const std::string& trigger_source,
                            const std::string& status, const std::string& llm_category, std::int64_t relevance_score,
                            const std::string& llm_reason, const std::string& activity_label,
                            const std::string& updated_at);

// Adds input figures: both times are set and each counter grows by its
// increment (a negative increment counts as 0); the verdict columns of an
// existing row are kept (a new row takes the table's defaults).
util::Status add_input_metrics(util::sqlite::Connection& db, const std::string& app, const std::string& window_title,
                               const std::string& latest_timestamp, std::int64_t active_seconds,
                               std::int64_t inactive_seconds, std::int64_t keyboard_actions,
                               std::int64_t mouse_actions, const std::string& updated_at);

// Windows with start <= latest_timestamp < end, most recently updated first,
// at most `limit` rows.
util::Result<std::vector<WindowActivityRow>> query_range(util::sqlite::Connection& db, const std::string& start,
                                                         const std::string& end, std::int64_t limit);

// The same range for one app key (exact match), newest latest_timestamp first.
util::Result<std::vector<WindowActivityRow>> query_range_for_app(util::sqlite::Connection& db,
                                                                 const std::string& start, const std::string& end,
                                                                 const std::string& app, std::int64_t limit);

// Up to `limit` (0 to 120) labels of the most recently updated windows whose
// verdict is not unrelated to the goal; a blank label gives "{app}: {title}".
util::Result<std::vector<std::string>> query_recent_activity_labels_for_llm(util::sqlite::Connection& db,
                                                                            std::int64_t limit);

}  // namespace storage::window_activity_repo
