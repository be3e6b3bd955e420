#include "domain/daily_metrics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "domain/capture_classification.hpp"

namespace domain::daily_metrics {
namespace {

constexpr double kDaySeconds = 86400.0;

}  // namespace

DailyMetrics zero_metrics(const util::time::Date& day) {
    DailyMetrics m;
    m.day = util::time::format_date(day);
    return m;
}

std::uint64_t round_count(double value) {
    if (!(value > 0)) return 0;  // negatives and NaN
    const double r = std::round(value);
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

DailyMetrics compute_daily_from_raw(const util::time::Date& day,
                                    std::span<const activity_rows::ActivityBucketRow> buckets,
                                    std::span<const activity_series::CaptureSample> captures,
                                    const util::time::Clock& clock) {
    DailyMetrics m = zero_metrics(day);
    if (auto bounds = periods::day_bounds(day, clock)) {
        auto series = activity_series::build_activity_time_series(bounds->start, bounds->end, 86400,
                                                                   util::time::now_local(clock), 0, captures, buckets);
        if (!series.empty()) {
            const auto& b = series.front();
            copy_chart_figures(b, m);
            const double length = static_cast<double>(b.bucket_secs);
            const double tr = b.tracked_ratio, ar = b.active_ratio, g = b.green_ratio, r = b.red_ratio;
            m.tracked_seconds = round_count(tr * kDaySeconds);
            const double active = std::max(ar * std::max(tr * length, 0.0), 0.0);
            m.active_seconds = round_count(active);
            const double share = g + r <= 0 ? 0.0 : std::clamp(g / (g + r), 0.0, 1.0);
            m.working_seconds = round_count(active * share);
        }
    }
    for (const auto& c : captures) {
        if (c.time.date() != day) continue;
        domain::capture_classification::tally_capture_total_and_unrelated(
            std::span(&m.capture_total, 1), std::span(&m.unrelated_capture_total, 1), 0, c.llm_category,
            c.relevance_score);
    }
    if (!buckets.empty()) {
        double sum = 0;
        for (const auto& b : buckets) sum += b.bot_risk_score;
        m.bot_risk_score = sum / static_cast<double>(buckets.size());
    }
    return m;
}

time_series::TimeSeriesBucket daily_metrics_to_time_series_bucket(const DailyMetrics& metrics,
                                                                  const util::time::Date& day,
                                                                  std::uint64_t bucket_index, std::uint64_t span_days,
                                                                  bool current) {
    // The weekday and day of the month are the date's own; a midnight that
    // is skipped or repeated does not change them.
    const util::time::ZonedTime noon_utc{
        util::time::Instant(std::chrono::seconds(util::time::days_from_civil(day) * 86400 + 43200)), 0};
    time_series::TimeSeriesBucket b;
    b.label = metrics.day;
    b.hour_label = util::time::format(noon_utc, span_days <= 7 ? "%a" : "%-d");
    b.bucket_secs = 86400;
    copy_chart_figures(metrics, b);
    b.bucket_index = bucket_index;
    b.current_bar = current;
    return b;
}

}  // namespace domain::daily_metrics
