// Daily metrics, range summaries and chart buckets on a synthetic year, with
// a day of the data set taken as today.
//
// The summary tables are emptied before and after each case, so the cached
// data set stays as generated.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "reporting/activity_series.hpp"
#include "reporting/daily_performance.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/performance_summary_repo.hpp"
#include "storage/schema.hpp"
#include "support/fixed_clock.hpp"
#include "support/synthetic_data.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace {

using bench_support::FixedClock;
using bench_support::shared_synthetic_data;
using util::sqlite::Connection;
using util::time::Date;
namespace summary = storage::performance_summary_repo;
namespace daily = reporting::daily_performance;

Date today() { return shared_synthetic_data().typical_day; }

// The present fixed at 17:00 of the data set's typical day.
const FixedClock& bench_clock() {
    static const FixedClock clock(util::time::from_local({today(), 17, 0, 0, 0}).front().instant);
    return clock;
}

// The data set's database as a started program has it: the start-up runs
// the schema batches, which add any index the generator's schema lacked.
Connection open_started_db() {
    const auto& data = shared_synthetic_data();
    auto db = storage::db_health::open_connection(data.db_path);
    static const bool created = [&] {
        util::or_throw(storage::schema::create_all(db));
        return true;
    }();
    benchmark::DoNotOptimize(created);
    return db;
}

void clear_summaries(Connection& db) {
    db.exec("DELETE FROM daily_performance_summary; DELETE FROM weekly_performance_summary; "
            "DELETE FROM monthly_performance_summary;");
}

// The day with the most captures (kind 1) or with the most recorded input
// events, the largest bucket rows (kind 2).
Date busiest_day(Connection& db, std::int64_t kind) {
    auto st = db.prepare(kind == 1 ? "SELECT substr(timestamp, 1, 10) AS d, COUNT(*) AS n FROM capture_classifications "
                                     "GROUP BY d ORDER BY n DESC LIMIT 1"
                                   : "SELECT substr(bucket_start, 1, 10) AS d, SUM(keyboard_count + mouse_count) AS n "
                                     "FROM activity_buckets_5m GROUP BY d ORDER BY n DESC LIMIT 1");
    st.step();
    return *util::time::parse_date(st.text(0));
}

// A day's live metrics. Argument: 0 the typical day, 1 the day with the most
// captures, 2 the day with the most input events.
void BM_LiveDailyMetrics(benchmark::State& state) {
    auto db = open_started_db();
    const Date day = state.range(0) ? busiest_day(db, state.range(0)) : today();
    std::uint64_t captures = 0;
    for (auto _ : state) {
        auto m = daily::compute_live_daily_metrics(db, day, bench_clock());
        if (!m) state.SkipWithError(m.error().c_str());
        captures = m->capture_total;
        benchmark::DoNotOptimize(m);
    }
    state.SetLabel(util::time::format_date(day));
    state.counters["captures"] = static_cast<double>(captures);
}
BENCHMARK(BM_LiveDailyMetrics)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The range view as the dashboard runs it for the 7 or 30 days ending today.
std::vector<reporting::dto::TimeSeriesBucket> range_view(Connection& db, std::int64_t days) {
    const Date last = today();
    const Date first = util::time::add_days(last, -(days - 1));
    const auto& clock = bench_clock();
    util::or_throw(summary::ensure_daily_summaries(db, first, last, today(), clock));
    auto range = days == 7 ? summary::ensure_weekly_summary(db, last, clock)
                           : summary::ensure_monthly_summary(db, last, clock);
    benchmark::DoNotOptimize(util::or_throw(std::move(range)));
    auto rows = util::or_throw(summary::query_daily_range(db, first, last));
    std::map<std::string, summary::DailyPerformanceRow, std::less<>> by_day;
    for (auto& r : rows) by_day.emplace(r.day, std::move(r));
    auto live = util::or_throw(daily::compute_live_daily_metrics(db, today(), clock));
    return summary::build_range_time_series(first, last, by_day, today(), 0, live);
}

// Arguments: days (7 or 30), 1 for warm (summaries stored) or 0 for cold
// (the summary tables emptied before each run).
void BM_RangeView(benchmark::State& state) {
    auto db = open_started_db();
    clear_summaries(db);
    const bool warm = state.range(1) != 0;
    if (warm) range_view(db, state.range(0));
    std::size_t stored = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            clear_summaries(db);
            state.ResumeTiming();
        }
        try {
            benchmark::DoNotOptimize(range_view(db, state.range(0)));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    {
        auto st = db.prepare("SELECT COUNT(*) FROM daily_performance_summary");
        st.step();
        stored = static_cast<std::size_t>(st.int64(0));
    }
    state.counters["stored_days"] = static_cast<double>(stored);
    clear_summaries(db);
}
BENCHMARK(BM_RangeView)
    ->ArgsProduct({{7, 30}, {1, 0}})
    ->ArgNames({"days", "warm"})
    ->Unit(benchmark::kMillisecond);

// ensure_monthly_summary over the 30 days ending today. Argument: 1 when a
// daily row of the range is newer than the stored monthly row at every call
// (recomputed and rewritten), 0 when it is fresh.
void BM_EnsureMonthly(benchmark::State& state) {
    auto db = open_started_db();
    clear_summaries(db);
    const Date last = today();
    util::or_throw(
        summary::ensure_daily_summaries(db, util::time::add_days(last, -29), last, today(), bench_clock()));
    util::or_throw(summary::ensure_monthly_summary(db, last, bench_clock()));
    if (state.range(0)) {
        db.exec("UPDATE daily_performance_summary SET updated_at = '2999-01-01T00:00:00+00:00' "
                "WHERE day = (SELECT MAX(day) FROM daily_performance_summary)");
    }
    for (auto _ : state) {
        auto row = summary::ensure_monthly_summary(db, last, bench_clock());
        if (!row) state.SkipWithError(row.error().c_str());
        benchmark::DoNotOptimize(row);
    }
    clear_summaries(db);
}
BENCHMARK(BM_EnsureMonthly)->Arg(1)->Arg(0)->ArgNames({"stale"})->Unit(benchmark::kMicrosecond);

// The chart of today in 300-s buckets from rows already read.
void BM_ActivitySeriesDay(benchmark::State& state) {
    auto db = open_started_db();
    const auto bounds = *daily::day_bounds(today(), bench_clock());
    const auto texts = domain::periods::to_texts(bounds);
    const auto buckets = util::or_throw(storage::activity_repo::range_query(db, texts.start, texts.end));
    const auto captures = util::or_throw(storage::capture_repo::range_classifications(db, texts.start, texts.end));
    const auto now = util::time::now_local(bench_clock());
    for (auto _ : state) {
        benchmark::DoNotOptimize(reporting::activity_series::build_activity_time_series(
            bounds.start, bounds.end, 300, now, 0, captures, buckets));
    }
    state.counters["captures"] = static_cast<double>(captures.size());
    state.counters["buckets"] = static_cast<double>(buckets.size());
}
BENCHMARK(BM_ActivitySeriesDay)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// What every store write now pays to learn whether it changes a stored
// summary: nothing to drop for a write of today (the common case), one
// past day for a late write.
void BM_DaysTouchedBy(benchmark::State& state) {
    const Date day = today();
    const auto when = util::time::from_local({state.range(0) ? util::time::add_days(day, -3) : day, 10, 5, 0, 0});
    const std::string key = util::time::to_rfc3339(when.front());
    std::size_t days = 0;
    for (auto _ : state) {
        auto touched = summary::days_touched_by(key, day, bench_clock());
        days = touched.size();
        benchmark::DoNotOptimize(touched);
    }
    state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_DaysTouchedBy)->Arg(0)->Arg(1)->ArgNames({"past"})->Unit(benchmark::kMicrosecond);

}  // namespace
