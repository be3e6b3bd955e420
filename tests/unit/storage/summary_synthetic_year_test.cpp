// The stored summaries against the figures computed from the raw rows, on a
// reduced synthetic year (the benchmarks' generator) that holds both Berlin
// changes of offset.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "reporting/daily_performance.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/performance_summary_repo.hpp"
#include "support/synthetic_data.hpp"
#include "support/test_support.hpp"

namespace t = util::time;
using namespace storage::performance_summary_repo;
using reporting::daily_performance::DailyMetrics;

namespace {

// The day's metrics read the plain way: whole bucket rows and the captures'
// verdicts over the day's bounds.
DailyMetrics reference_metrics(util::sqlite::Connection& db, const t::Date& day, const t::Clock& clock) {
    auto bounds = reporting::daily_performance::day_bounds(day, clock);
    EXPECT_TRUE(bounds.ok());
    const auto texts = domain::periods::to_texts(*bounds);
    auto buckets = storage::activity_repo::range_query(db, texts.start, texts.end);
    auto captures = storage::capture_repo::range_classifications(db, texts.start, texts.end, clock);
    EXPECT_TRUE(buckets.ok() && captures.ok());
    return reporting::daily_performance::compute_daily_from_raw(day, *buckets, *captures, clock);
}

}  // namespace

TEST(SummarySyntheticYear, StoredRowsEqualTheFiguresOfTheirDays) {
    test::TimeZone zone("Europe/Berlin");
    test::TempDir cache;
    bench_support::SyntheticSpec spec;
    spec.first_day = {2025, 3, 3};  // a Monday; 245 days hold both changes
    spec.days = 245;
    spec.captures = 24'000;
    spec.buckets = 6'000;
    spec.window_rows = 300;
    spec.reports = 4;
    spec.prompt_ocr_chars = 10;
    const auto data = bench_support::ensure_synthetic_data(spec, false, cache.path());
    test::TimeZone berlin("Europe/Berlin");  // the generator set the zone; keep it for this test

    const t::Date last = t::add_days(spec.first_day, spec.days - 1);
    const t::Date today = t::add_days(last, -20);  // the data's late days are "today and later"
    test::FakeClock clock(t::from_local_single({today, 15, 0, 0, 0})->instant);
    auto connection = storage::db_health::open_connection(data.db_path);
    auto* db = &connection;

    ASSERT_TRUE(ensure_daily_summaries(*db, spec.first_day, last, today, clock).ok());
    auto rows = query_daily_range(*db, spec.first_day, last);
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_GT(rows->size(), 100u);
    std::size_t checked = 0;
    for (const auto& row : *rows) {
        const t::Date day = *t::parse_date(row.day);
        EXPECT_LT(day, today) << row.day;
        auto live = reporting::daily_performance::compute_live_daily_metrics(*db, day, clock);
        ASSERT_TRUE(live.ok()) << live.error();
        EXPECT_EQ(to_metrics(row), *live) << row.day;
        EXPECT_EQ(to_metrics(row), reference_metrics(*db, day, clock)) << row.day;
        ++checked;
    }
    // Every past day with figures is stored; the others have none.
    for (t::Date day = spec.first_day; day < today; day = t::add_days(day, 1)) {
        const DailyMetrics m = reference_metrics(*db, day, clock);
        const bool has_figures = m.tracked_seconds || m.active_seconds || m.capture_total || m.activity_count;
        const bool stored = std::any_of(rows->begin(), rows->end(),
                                        [&](const DailyPerformanceRow& r) { return r.day == t::format_date(day); });
        EXPECT_EQ(stored, has_figures) << t::format_date(day);
    }
    EXPECT_EQ(checked, rows->size());

    // Range rows are the aggregates of their stored days, including ranges
    // over the changes of offset and ranges that reach today.
    for (const t::Date end : {t::Date{2025, 3, 30}, t::Date{2025, 4, 2}, t::Date{2025, 10, 26}, t::Date{2025, 10, 29},
                              t::Date{2025, 6, 15}, t::add_days(today, 3)}) {
        auto week = ensure_weekly_summary(*db, end, clock);
        auto month = ensure_monthly_summary(*db, end, clock);
        ASSERT_TRUE(week.ok() && month.ok());
        for (const auto& [range, days] : {std::pair{*week, 7}, std::pair{*month, 30}}) {
            auto of_days = query_daily_range(*db, t::add_days(end, -(days - 1)), end);
            ASSERT_TRUE(of_days.ok());
            RangePerformanceRow want = aggregate_daily_rows(*of_days, clock);
            want.end_day = t::format_date(end);
            want.start_day = t::format_date(t::add_days(end, -(days - 1)));
            EXPECT_EQ(range, want) << t::format_date(end) << " " << days;
        }
    }
}
