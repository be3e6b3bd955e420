#pragma once
// Chart data shared by the dashboard, the daily metrics and summaries, and
// the tray; the time-allocation rows of the reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/time_series.hpp"
#include "util/json.hpp"

namespace reporting::dto {

// The chart bucket (its record and JSON writers are shared with the stored
// daily figures below the reports).
using domain::time_series::TimeSeriesBucket;
using domain::time_series::append_json;
using domain::time_series::to_json;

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
