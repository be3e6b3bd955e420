#pragma once
// One chart bucket: the record that the dashboard, the daily metrics and
// their stored summaries, and the tray all fill and write.
#include <cstdint>
#include <string>

#include "util/json.hpp"

namespace domain::time_series {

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

}  // namespace domain::time_series
