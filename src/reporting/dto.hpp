#pragma once
// Chart data shared by the dashboard, the daily metrics and summaries, and
// the tray; the time-allocation rows of the reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace reporting::dto {

// One chart bucket. Written to JSON as an object with exactly these eleven
// keys in this order.
struct TimeSeriesBucket {
    std::string label;       // the bucket's local start: "%m-%d %H:%M" under a day, "%Y-%m-%d" otherwise
    std::string hour_label;  // the axis tick text, empty where the axis shows none
    std::uint64_t bucket_secs = 0;
    double tracked_ratio = 0;    // tracked seconds / bucket length, 0..1
    double untracked_ratio = 0;  // 1 - tracked_ratio
    double active_ratio = 0;     // active share of the tracked seconds, 0..1
    double green_ratio = 0;      // goal-related share of the captures; 1 without captures
    double red_ratio = 0;        // unrelated share of the captures; 0 without captures
    std::uint64_t activity_count = 0;  // keyboard plus mouse events
    std::uint64_t bucket_index = 0;    // position in the series, from 0
    bool current_bar = false;          // holds the present moment in a view of the current period
    friend bool operator==(const TimeSeriesBucket&, const TimeSeriesBucket&) = default;
};

util::json::Ordered to_json(const TimeSeriesBucket& bucket);
// The same object appended as compact JSON text (as dump_compact writes it),
// for writers of long answers.
void append_json(std::string& out, const TimeSeriesBucket& bucket);

// One time-allocation row of a report. Written to JSON as an object with
// exactly these five keys in this order.
struct ActivityShare {
    std::string label;  // the activity's name
    std::string app;    // the application named for it; empty when none
    std::int64_t seconds = 0;
    std::int64_t percent = 0;  // share of the period, 0..100
    std::int64_t samples = 0;  // captures behind the row
    friend bool operator==(const ActivityShare&, const ActivityShare&) = default;
};

util::json::Ordered to_json(const ActivityShare& row);
// The rows as a JSON array, in list order.
util::json::Ordered to_json(const std::vector<ActivityShare>& rows);
// The compact array text, as a report stores its rows.
std::string activities_to_json_text(const std::vector<ActivityShare>& rows);

// Reads a stored list strictly: a JSON array of objects, each carrying all
// five keys once, texts for "label" and "app" and integers that fit in signed
// 64 bits for the rest (other keys are ignored). Nothing when the text is not
// such a list; one faulty element spoils the whole list.
std::optional<std::vector<ActivityShare>> read_activity_shares(std::string_view text);

}  // namespace reporting::dto
