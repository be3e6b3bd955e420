#pragma once
// Small inputs for the chart and metrics tests.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "reporting/activity_series.hpp"
#include "storage/activity_repo.hpp"
#include "util/time.hpp"

namespace reporting_test {

inline util::time::ZonedTime zoned(const std::string& text) {
    auto z = util::time::parse_rfc3339(text);
    EXPECT_TRUE(z.has_value()) << text;
    return z.value_or(util::time::ZonedTime{});
}

inline util::time::Date date(const char* text) { return util::time::parse_date(text).value(); }

inline storage::activity_repo::ActivityBucketRow activity(std::string start, std::int64_t tracked,
                                                          std::int64_t active, std::int64_t keyboard = 0,
                                                          std::int64_t mouse = 0, double bot_risk = 0) {
    storage::activity_repo::ActivityBucketRow row;
    row.bucket_start = std::move(start);
    row.tracked_seconds = tracked;
    row.active_seconds = active;
    row.keyboard_count = keyboard;
    row.mouse_count = mouse;
    row.bot_risk_score = bot_risk;
    row.updated_at = "2026-01-01T00:00:00+00:00";
    return row;
}

// A capture at `time` in the local zone.
inline reporting::activity_series::CaptureSample capture(const std::string& time, std::string category,
                                                        std::int64_t score = 80) {
    return {util::time::to_local(zoned(time).instant), std::move(category), score};
}

}  // namespace reporting_test
