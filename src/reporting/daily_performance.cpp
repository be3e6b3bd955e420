#include "reporting/daily_performance.hpp"

#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"

namespace reporting::daily_performance {

util::Result<DailyMetrics> compute_live_daily_metrics(util::sqlite::Connection& db, const util::time::Date& day,
                                                      const util::time::Clock& clock) {
    auto bounds = day_bounds(day, clock);
    if (!bounds) return util::Error{bounds.error()};
    const auto texts = domain::periods::to_texts(*bounds);
    auto buckets = storage::activity_repo::range_figures(db, texts.start, texts.end);
    if (!buckets) return util::Error{buckets.error()};
    auto captures = storage::capture_repo::range_classifications(db, texts.start, texts.end, clock);
    if (!captures) return util::Error{captures.error()};
    return compute_daily_from_raw(day, *buckets, *captures, clock);
}

}  // namespace reporting::daily_performance
