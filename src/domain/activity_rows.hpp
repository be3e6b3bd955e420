#pragma once
// The stored rows that a day's figures and the charts are computed from: a
// 5-minute input bucket (table activity_buckets_5m) and the verdict of one
// capture. The stores read and write them; the figures only read them.
#include <cstdint>
#include <string>

#include "util/time.hpp"

namespace domain::activity_rows {

struct ActivityBucketRow {
    std::string bucket_start;  // RFC 3339 local start of the bucket (the key)
    std::int64_t tracked_seconds = 0;
    std::int64_t active_seconds = 0;
    std::int64_t keyboard_count = 0;
    std::int64_t mouse_count = 0;
    double mouse_total_distance = 0;
    std::string keyboard_series_json = "[]";
    std::string mouse_series_json = "[]";
    double bot_risk_score = 0;
    std::string updated_at;  // RFC 3339 time of the last write
    friend bool operator==(const ActivityBucketRow&, const ActivityBucketRow&) = default;
};

// The verdict of one capture: its time in local time, category and score.
struct CaptureVerdict {
    util::time::ZonedTime time;
    std::string llm_category;
    std::int64_t relevance_score = 0;
};

}  // namespace domain::activity_rows
