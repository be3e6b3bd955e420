#include "domain/activity_series.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "domain/capture_classification.hpp"

namespace domain::activity_series {
namespace {

using namespace std::chrono;
using util::time::Instant;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::uint64_t non_negative(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

void set_labels(time_series::TimeSeriesBucket& b, const util::time::ZonedTime& start, std::uint64_t bucket_secs,
                std::uint64_t count) {
    if (bucket_secs < 86400) {
        b.label = util::time::format(start, "%m-%d %H:%M");
        const auto local = start.local();
        const bool tick = (bucket_secs == 300 && local.minute == 0) ||
                          (bucket_secs == 3600 && local.minute == 0 && local.second == 0);
        if (tick) b.hour_label = util::time::format(start, "%-I%P");
        return;
    }
    b.label = util::time::format(start, "%Y-%m-%d");
    if (bucket_secs == 86400) b.hour_label = util::time::format(start, count <= 7 ? "%a" : "%-d");
}

}  // namespace

std::vector<time_series::TimeSeriesBucket> build_activity_time_series(
    const util::time::ZonedTime& range_start, const util::time::ZonedTime& range_end, std::uint64_t bucket_secs,
    const util::time::ZonedTime& now, std::int64_t day_shift, std::span<const CaptureSample> captures,
    std::span<const activity_rows::ActivityBucketRow> buckets) {
    std::vector<time_series::TimeSeriesBucket> out;
    if (bucket_secs == 0) return out;
    const std::int64_t length = duration_cast<seconds>(range_end.instant - range_start.instant).count();
    const std::uint64_t n = length > 0 ? static_cast<std::uint64_t>(length) / bucket_secs : 0;
    if (n == 0) return out;

    // The bucket of an instant, or none outside the range.
    auto index_of = [&](Instant t) -> std::optional<std::uint64_t> {
        const std::int64_t offset = duration_cast<seconds>(t - range_start.instant).count();
        if (offset < 0) return std::nullopt;
        const std::uint64_t i = static_cast<std::uint64_t>(offset) / bucket_secs;
        if (i >= n) return std::nullopt;
        return i;
    };

    std::vector<std::uint64_t> totals(n, 0), unrelated(n, 0), tracked(n, 0), active(n, 0), events(n, 0);
    for (const auto& c : captures) {
        if (auto i = index_of(c.time.instant)) {
            domain::capture_classification::tally_capture_total_and_unrelated(totals, unrelated, *i, c.llm_category,
                                                                              c.relevance_score);
        }
    }
    for (const auto& row : buckets) {
        auto start = util::time::parse_rfc3339(row.bucket_start);
        if (!start) continue;
        auto i = index_of(start->instant);
        if (!i) continue;
        tracked[*i] = saturating_add(tracked[*i], non_negative(row.tracked_seconds));
        active[*i] = saturating_add(active[*i], non_negative(row.active_seconds));
        events[*i] = saturating_add(events[*i],
                                    saturating_add(non_negative(row.keyboard_count), non_negative(row.mouse_count)));
    }

    out.resize(n);
    const auto step = seconds(static_cast<std::int64_t>(bucket_secs));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto& b = out[i];
        const Instant s = range_start.instant + step * static_cast<std::int64_t>(i);
        const Instant e = s + step;
        const double len = static_cast<double>(bucket_secs);
        const double tr = static_cast<double>(tracked[i]);
        b.bucket_secs = bucket_secs;
        b.tracked_ratio = std::min(tr / len, 1.0);
        b.untracked_ratio = clamp01(1.0 - b.tracked_ratio);
        b.active_ratio =
            tracked[i] == 0 ? 0.0 : std::min(static_cast<double>(std::min(tracked[i], active[i])) / tr, 1.0);
        b.red_ratio = totals[i] == 0
                          ? 0.0
                          : std::min(static_cast<double>(unrelated[i]) / static_cast<double>(totals[i]), 1.0);
        b.green_ratio = totals[i] == 0 ? 1.0 : clamp01(1.0 - b.red_ratio);
        b.activity_count = events[i];
        b.bucket_index = i;
        b.current_bar = day_shift == 0 && s <= now.instant && now.instant < e;
        set_labels(b, util::time::to_local(s), bucket_secs, n);
    }
    return out;
}

}  // namespace domain::activity_series
