#pragma once
// A time range cut into equal chart buckets, filled from the captures and the
// 5-minute activity buckets that fall into it. Pure: no database, no state,
// no failure.
#include <cstdint>
#include <span>
#include <vector>

#include "domain/activity_rows.hpp"
#include "domain/time_series.hpp"
#include "util/time.hpp"

namespace domain::activity_series {

// One capture as the charts see it: its local time, category and score.
using CaptureSample = activity_rows::CaptureVerdict;

// The buckets of [range_start, range_end) in `bucket_secs`-second steps:
// - n = whole seconds of the range (truncated toward zero, negative as 0)
//   divided by `bucket_secs`, rounded down; a length of 0 or n = 0 gives an
//   empty list, and a remainder shorter than a bucket belongs to none;
// - a capture or an activity bucket (by its parsed `bucket_start`; a text
//   that does not parse is skipped) goes into bucket (whole seconds since
//   range_start, truncated toward zero) / bucket_secs, so an instant less than
//   a second before the start lands in bucket 0; before the start or at
//   bucket n or later it is skipped. A 5-minute activity bucket counts whole
//   in the chart bucket of its start;
// - captures are tallied by domain::capture_classification's rule; activity
//   buckets add max(tracked, 0), max(active, 0) and max(keyboard, 0) +
//   max(mouse, 0); every counter stops at 2^64 - 1;
// - ratios: tracked = min(tracked / length, 1), untracked = 1 - tracked,
//   active = min(tracked, active) / tracked (0 without tracked time),
//   red = unrelated / captures (0 without captures), green = 1 - red;
// - current_bar when `day_shift` is 0 and start <= now < end (to the
//   nanosecond);
// - labels from each bucket's start in the local zone (its offset looked up
//   at that instant), with English names:
//     300 s:         "%m-%d %H:%M", hour label "%-I%P" when the minute is 0;
//     3,600 s:       "%m-%d %H:%M", "%-I%P" when minute and second are 0;
//     other < 1 day: "%m-%d %H:%M", no hour label;
//     86,400 s:      "%Y-%m-%d", "%a" for up to 7 buckets, else "%-d";
//     longer:        "%Y-%m-%d", no hour label.
std::vector<time_series::TimeSeriesBucket> build_activity_time_series(
    const util::time::ZonedTime& range_start, const util::time::ZonedTime& range_end, std::uint64_t bucket_secs,
    const util::time::ZonedTime& now, std::int64_t day_shift, std::span<const CaptureSample> captures,
    std::span<const activity_rows::ActivityBucketRow> buckets);

}  // namespace domain::activity_series
