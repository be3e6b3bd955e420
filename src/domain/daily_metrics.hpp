#pragma once
// A day's figures, computed in one way whether the day is running or past:
// from the day's 5-minute activity buckets and captures, over the day's
// bounds (periods::day_bounds), as one chart bucket of 86,400 s. Pure: the
// caller reads the rows.
#include <cstdint>
#include <span>
#include <string>

#include "domain/activity_rows.hpp"
#include "domain/activity_series.hpp"
#include "domain/periods.hpp"
#include "domain/time_series.hpp"
#include "util/time.hpp"

namespace domain::daily_metrics {

struct DailyMetrics {
    std::string day;                    // local "%Y-%m-%d"
    std::uint64_t tracked_seconds = 0;  // tracked_ratio x 86,400, rounded
    std::uint64_t active_seconds = 0;   // the active share of the tracked time, rounded
    std::uint64_t working_seconds = 0;  // the goal-related share of the active time, rounded
    std::uint64_t capture_total = 0;    // captures whose own local date is the day
    std::uint64_t unrelated_capture_total = 0;
    double tracked_ratio = 0;
    double untracked_ratio = 0;
    double active_ratio = 0;
    double green_ratio = 0;
    double red_ratio = 0;
    std::uint64_t activity_count = 0;
    double bot_risk_score = 0;  // mean over the day's activity buckets, 0 without
    friend bool operator==(const DailyMetrics&, const DailyMetrics&) = default;
};

// Copies the five chart ratios and the activity count between records that
// carry them under these names (a chart bucket, a day's metrics).
template <class From, class To>
void copy_chart_figures(const From& from, To& to) {
    to.tracked_ratio = from.tracked_ratio;
    to.untracked_ratio = from.untracked_ratio;
    to.active_ratio = from.active_ratio;
    to.green_ratio = from.green_ratio;
    to.red_ratio = from.red_ratio;
    to.activity_count = from.activity_count;
}

// Every figure 0, for `day`.
DailyMetrics zero_metrics(const util::time::Date& day);

// Rounds half away from zero to an unsigned count; negative values and NaN
// give 0, values past the range its largest value.
std::uint64_t round_count(double value);

// The metrics of `day` from its activity buckets and capture samples (as read
// over day_bounds(day)):
// - one chart bucket of 86,400 s over day_bounds(day) (build_activity_time_
//   series with `clock`'s time as the present and day shift 0) gives the five
//   ratios and the activity count (tr, ur, ar, g, r);
// - tracked_seconds = round(tr x 86,400); active = max(ar x max(tr x 86,400,
//   0), 0), active_seconds = round(active); working_seconds = round(active x
//   share), share = g / (g + r) clamped to 0..1, 0 when g + r <= 0; rounding
//   is half away from zero, negatives and NaN give 0;
// - capture_total and unrelated_capture_total count only the samples whose
//   own local date is the day (bounds of 86,400 s reach past or stop short of
//   the day's end on a change day; those samples still count in the ratios);
// - bot_risk_score is the mean of the buckets' scores.
// No failure: a day whose bounds cannot be formed gives zero ratios.
DailyMetrics compute_daily_from_raw(const util::time::Date& day,
                                    std::span<const activity_rows::ActivityBucketRow> buckets,
                                    std::span<const activity_series::CaptureSample> captures,
                                    const util::time::Clock& clock = util::time::system_clock());

// The chart bucket of one day of a multi-day series: label = metrics.day,
// hour label = the day's weekday ("%a", English) when `span_days` (the
// series' last index, days - 1) is at most 7, else its day of the month
// without padding ("%-d"); 86,400 s; the ratios and activity count of the
// metrics; the given index and current flag.
time_series::TimeSeriesBucket daily_metrics_to_time_series_bucket(const DailyMetrics& metrics,
                                                                  const util::time::Date& day,
                                                                  std::uint64_t bucket_index, std::uint64_t span_days,
                                                                  bool current);

}  // namespace domain::daily_metrics
