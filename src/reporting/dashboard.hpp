#pragma once
// "get_dashboard_data": every figure the dashboard and the performance view
// show for one period. A day is computed from its raw rows (captures and
// 5-minute activity buckets); a week or a month (the 7 or 30 days ending at
// the shown day) from the stored daily summaries, with today's figures
// computed live.
//
// Rows are streamed, never loaded whole: the day's captures are counted from
// their time, category and score alone, and whole rows are read only until
// the screen-record list is full; the week and month read captures only until
// it is full. One call holds at most that list, one day's narrow samples and
// one day's activity buckets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reporting/dashboard_logs.hpp"
#include "reporting/dto.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace reporting::dashboard {

// Written as one compact JSON object with exactly these twelve keys in this
// order. labels, work and unrelated have one entry per hour (24) or day (7, 30).
struct DashboardResponse {
    std::vector<std::string> labels;
    std::vector<std::uint64_t> work;       // captures not unrelated to the goal
    std::vector<std::uint64_t> unrelated;  // captures unrelated to the goal
    std::vector<dto::TimeSeriesBucket> time_series;
    std::vector<DashboardLogRow> logs;  // at most kMaxLogRows, newest first
    std::uint64_t tracked_seconds = 0;  // tracking sessions inside the period, up to now
    std::uint64_t active_seconds = 0;   // summed from the chart buckets
    std::uint64_t working_seconds = 0;  // active seconds weighted by the goal-related share
    double performance_rate = 0;        // working / active, 0..1
    double focus_goal_percent = 0;      // of the daily goal, 0..999 (day view only)
    std::uint64_t daily_focus_goal_minutes = 0;
    double bot_risk_score = 0;
};

std::string to_json(const DashboardResponse& response);

struct DashboardRequest {
    std::string period;                              // "weekly", "monthly", anything else: a day
    std::optional<std::int64_t> day_shift;           // days from today; none is 0
    std::optional<std::uint64_t> chart_bucket_secs;  // day view: held within 60..604,800; none is 300
};

// The chart bucket length of the day view.
std::uint64_t chart_bucket_secs(std::optional<std::uint64_t> requested);

// The figures, on one connection of its own; any failure is one error text
// ("Home directory not found", SQLite's text, or the summaries' text), with no
// partial result. `clock` gives now and today.
util::Result<DashboardResponse> get_dashboard_data_impl(const DashboardRequest& request,
                                                        const util::time::Clock& clock);

// The command: get_dashboard_data_impl, and on failure the database is
// handed to the corruption check with the context "get_dashboard_data"
// (quarantined when the text names corruption) before the text is returned.
util::Result<DashboardResponse> get_dashboard_data(const DashboardRequest& request,
                                                   const util::time::Clock& clock = util::time::system_clock());

}  // namespace reporting::dashboard
