#pragma once
// A day's figures, computed in one way whether the day is running or past:
// from the day's 5-minute activity buckets and captures, over the day's
// bounds, as one chart bucket of 86,400 s. The rules themselves live in
// domain/daily_metrics.hpp (the stored daily summaries use them too); here
// the live figures of a day are read from the database.
#include "domain/daily_metrics.hpp"
#include "domain/periods.hpp"
#include "reporting/activity_series.hpp"
#include "reporting/dto.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace util::sqlite {
class Connection;
}

namespace reporting::daily_performance {

// A day's figures and their pure rules (shared with the stored daily
// summaries below the reports), and the day's bounds.
using domain::daily_metrics::DailyMetrics;
using domain::daily_metrics::compute_daily_from_raw;
using domain::daily_metrics::copy_chart_figures;
using domain::daily_metrics::daily_metrics_to_time_series_bucket;
using domain::daily_metrics::round_count;
using domain::daily_metrics::zero_metrics;
using domain::periods::day_bounds;

// The metrics of `day`, read from the database on the caller's connection:
// the activity buckets (their figures only, storage::activity_repo::
// range_figures) and the captures (time, category, score) within
// day_bounds(day), written as RFC 3339 texts. A failing read gives SQLite's error text unchanged; nothing
// is written.
util::Result<DailyMetrics> compute_live_daily_metrics(util::sqlite::Connection& db, const util::time::Date& day,
                                                      const util::time::Clock& clock = util::time::system_clock());

}  // namespace reporting::daily_performance
