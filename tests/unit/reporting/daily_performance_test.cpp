#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reporting/daily_performance.hpp"
#include "reporting_test_support.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "support/test_support.hpp"
#include "unit/storage/store_test_db.hpp"

namespace t = util::time;
using namespace std::chrono;
using namespace reporting::daily_performance;
using reporting::activity_series::CaptureSample;
using reporting_test::activity;
using reporting_test::capture;
using reporting_test::date;
using reporting_test::zoned;
using storage::activity_repo::ActivityBucketRow;

namespace {

void insert_capture(util::sqlite::Connection& db, const std::string& timestamp, const std::string& category,
                    std::int64_t score = 80) {
    storage::capture_repo::CaptureClassification c;
    c.timestamp = timestamp;
    c.llm_category = category;
    c.relevance_score = score;
    auto st = storage::capture_repo::insert(db, c);
    ASSERT_TRUE(st.ok()) << st.error();
}

void insert_bucket(util::sqlite::Connection& db, const ActivityBucketRow& row) {
    auto st = storage::activity_repo::upsert_bucket(db, row);
    ASSERT_TRUE(st.ok()) << st.error();
}

DailyMetrics raw(const char* day, const std::vector<ActivityBucketRow>& buckets,
                 const std::vector<CaptureSample>& captures, const t::Clock& clock) {
    return compute_daily_from_raw(date(day), buckets, captures, clock);
}

}  // namespace

TEST(DailyMetrics, FiguresOfSmallDays) {
    test::TimeZone zone("UTC");
    test::FakeClock clock(zoned("2026-03-20T12:00:00+00:00").instant);
    const t::Date day = date("2026-03-14");
    const std::vector<ActivityBucketRow> two_hours = {activity("2026-03-14T09:00:00+00:00", 3600, 1800, 10, 20, 0.2),
                                                      activity("2026-03-14T10:00:00+00:00", 3600, 1800, 1, 2, 0.6)};
    const std::vector<CaptureSample> four = {
        capture("2026-03-14T09:10:00+00:00", "relevant"), capture("2026-03-14T09:20:00+00:00", "relevant"),
        capture("2026-03-14T09:30:00+00:00", "unclear", 0), capture("2026-03-14T09:40:00+00:00", "not_relevant")};
    struct Case {
        const char* name;
        std::vector<ActivityBucketRow> buckets;
        std::vector<CaptureSample> captures;
        DailyMetrics want;
    };
    const Case cases[] = {
        {"empty", {}, {}, {"2026-03-14", 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
        {"two hours, no captures", two_hours, {},
         {"2026-03-14", 7200, 3600, 3600, 0, 0, 7200.0 / 86400, 1 - 7200.0 / 86400, 0.5, 1, 0, 33, 0.4}},
        {"four captures, one unrelated", two_hours, four,
         {"2026-03-14", 7200, 3600, 2700, 4, 1, 7200.0 / 86400, 1 - 7200.0 / 86400, 0.5, 0.75, 0.25, 33, 0.4}},
        {"tracked past the day", {activity("2026-03-14T09:00:00+00:00", 90000, 100)}, {},
         {"2026-03-14", 86400, 96, 96, 0, 0, 1, 0, 100.0 / 90000, 1, 0, 0, 0}},  // 100/90,000 of a day
        {"active past tracked", {activity("2026-03-14T09:00:00+00:00", 600, 900)}, {},
         {"2026-03-14", 600, 600, 600, 0, 0, 600.0 / 86400, 1 - 600.0 / 86400, 1, 1, 0, 0, 0}},
        // 2,025 active seconds (exact in binary), half of them goal-related:
        // 1,012.5 rounds up.
        {"half-way rounds away from zero", {activity("2026-03-14T09:00:00+00:00", 5400, 2025)},
         {capture("2026-03-14T09:10:00+00:00", "relevant"), capture("2026-03-14T09:20:00+00:00", "distracted")},
         {"2026-03-14", 5400, 2025, 1013, 2, 1, 0.0625, 0.9375, 0.375, 0.5, 0.5, 0, 0}},
        {"captures only", {}, {capture("2026-03-14T23:59:59.5+00:00", "relevant"), capture("2026-03-15T00:00:00+00:00", "distracted")},
         {"2026-03-14", 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const DailyMetrics m = compute_daily_from_raw(day, c.buckets, c.captures, clock);
        EXPECT_EQ(m.day, c.want.day) << c.name;
        EXPECT_EQ(m.tracked_seconds, c.want.tracked_seconds) << c.name;
        EXPECT_EQ(m.active_seconds, c.want.active_seconds) << c.name;
        EXPECT_EQ(m.working_seconds, c.want.working_seconds) << c.name;
        EXPECT_EQ(m.capture_total, c.want.capture_total) << c.name;
        EXPECT_EQ(m.unrelated_capture_total, c.want.unrelated_capture_total) << c.name;
        EXPECT_DOUBLE_EQ(m.tracked_ratio, c.want.tracked_ratio) << c.name;
        EXPECT_DOUBLE_EQ(m.untracked_ratio, c.want.untracked_ratio) << c.name;
        EXPECT_DOUBLE_EQ(m.active_ratio, c.want.active_ratio) << c.name;
        EXPECT_DOUBLE_EQ(m.green_ratio, c.want.green_ratio) << c.name;
        EXPECT_DOUBLE_EQ(m.red_ratio, c.want.red_ratio) << c.name;
        EXPECT_EQ(m.activity_count, c.want.activity_count) << c.name;
        EXPECT_DOUBLE_EQ(m.bot_risk_score, c.want.bot_risk_score) << c.name;
    }
}

TEST(DailyMetrics, RoundingHalvesAwayFromZeroAndNeverBelowZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double value;
        std::uint64_t want;
    };
    const Case cases[] = {{0.5, 1},   {1.5, 2},   {2.5, 3},    {2.4999, 2}, {-0.5, 0},  {-3, 0},
                          {0, 0},     {-0.0, 0},  {NAN, 0},    {inf, max},  {-inf, 0}, {1e30, max},
                          {43200, 43200}};
    for (const auto& c : cases) EXPECT_EQ(round_count(c.value), c.want) << c.value;
}

TEST(DailyMetrics, ChangeDaysCountCapturesByTheirOwnDateAndRatiosByTheBounds) {
    test::TimeZone zone("Europe/Berlin");
    test::FakeClock clock(zoned("2026-11-20T12:00:00+01:00").instant);
    // Spring: the bounds run to 01:00 of the next day; a capture at 00:30 of
    // that day counts in the ratios but not in the totals.
    auto spring = raw(
        "2026-03-29", {},
        {capture("2026-03-29T23:30:00+02:00", "relevant"), capture("2026-03-30T00:30:00+02:00", "distracted")}, clock);
    EXPECT_EQ(spring.capture_total, 1u);
    EXPECT_EQ(spring.unrelated_capture_total, 0u);
    EXPECT_DOUBLE_EQ(spring.red_ratio, 0.5);
    // Autumn: the bounds stop at 23:00; a capture at 23:30 of the day (given
    // anyway) counts in the totals but not in the ratios.
    auto autumn = raw(
        "2026-10-25", {activity("2026-10-25T02:30:00+01:00", 300, 300), activity("2026-10-25T02:30:00+02:00", 300, 300)},
        {capture("2026-10-25T23:30:00+01:00", "distracted"), capture("2026-10-25T02:10:00+01:00", "relevant")}, clock);
    EXPECT_EQ(autumn.capture_total, 2u);
    EXPECT_EQ(autumn.unrelated_capture_total, 1u);
    EXPECT_DOUBLE_EQ(autumn.red_ratio, 0.0);
    EXPECT_EQ(autumn.tracked_seconds, 600u);
}

TEST(DailyMetrics, LiveMetricsReadTheDayBoundsFromTheDatabase) {
    test::TimeZone zone("America/Havana");
    test::FakeClock clock(zoned("2025-11-20T12:00:00-05:00").instant);
    auto db = storage_test::schema_db();
    // 2025-11-02 shows midnight twice; the day starts at the earlier one and
    // lasts 86,400 s (to 23:00 local).
    insert_bucket(db, activity("2025-11-01T23:55:00-04:00", 300, 300, 1, 1, 0.9));  // the day before
    insert_bucket(db, activity("2025-11-02T00:00:00-04:00", 300, 200, 2, 3, 0.2));
    insert_bucket(db, activity("2025-11-02T00:00:00-05:00", 300, 100, 4, 0, 0.6));
    insert_bucket(db, activity("2025-11-02T23:00:00-05:00", 300, 300, 1, 1, 0.9));  // past the bounds
    insert_capture(db, "2025-11-02T00:10:00-04:00", "relevant");
    insert_capture(db, "2025-11-02T00:10:00-05:00", "not_relevant");
    insert_capture(db, "2025-11-02T22:59:59-05:00", "unclear", 20);
    insert_capture(db, "2025-11-02T23:00:00-05:00", "distracted");  // past the bounds
    auto m = compute_live_daily_metrics(db, date("2025-11-02"), clock);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->tracked_seconds, 600u);
    EXPECT_EQ(m->active_seconds, 300u);
    EXPECT_EQ(m->capture_total, 3u);
    EXPECT_EQ(m->unrelated_capture_total, 2u);
    EXPECT_EQ(m->activity_count, 9u);
    EXPECT_DOUBLE_EQ(m->bot_risk_score, 0.4);
    EXPECT_EQ(m->working_seconds, 100u);

    // The same day from the raw rows of its bounds gives the same figures.
    auto texts = domain::periods::to_texts(*day_bounds(date("2025-11-02"), clock));
    auto buckets = storage::activity_repo::range_query(db, texts.start, texts.end);
    auto captures = storage::capture_repo::range_classifications(db, texts.start, texts.end, clock);
    ASSERT_TRUE(buckets.ok() && captures.ok());
    EXPECT_EQ(*m, compute_daily_from_raw(date("2025-11-02"), *buckets, *captures, clock));
}

TEST(DailyMetrics, LiveMetricsReturnAFailingReadsErrorUnchanged) {
    test::TimeZone zone("UTC");
    {
        auto db = util::sqlite::Connection::open(":memory:");
        auto m = compute_live_daily_metrics(db, date("2026-03-14"));
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), "no such table: activity_buckets_5m");
    }
    {
        auto db = storage_test::schema_db();
        db.exec("INSERT INTO capture_classifications (timestamp, llm_category, relevance_score) "
                "VALUES ('2026-03-14T10:00:00+00:00', NULL, 5)");
        auto direct = storage::capture_repo::range_classifications(db, "2026-03-14", "2026-03-15");
        ASSERT_FALSE(direct.ok());
        auto m = compute_live_daily_metrics(db, date("2026-03-14"));
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), direct.error());
    }
}

TEST(DailyMetrics, ASkippedDayTakesItsBoundsFromTheInjectedClock) {
    test::TimeZone zone("Pacific/Apia");
    test::FakeClock clock(zoned("2011-12-31T10:00:00+14:00").instant);
    // The zone skips 2011-12-30: the day "starts" at the clock's time.
    auto m = raw("2011-12-30", {activity("2011-12-31T10:00:00+14:00", 300, 300)}, {}, clock);
    EXPECT_EQ(m.tracked_seconds, 300u);
    auto before = raw("2011-12-30", {activity("2011-12-31T09:55:00+14:00", 300, 300)}, {}, clock);
    EXPECT_EQ(before.tracked_seconds, 0u);
}

TEST(DailyMetrics, DayBucketOfASeries) {
    test::TimeZone zone("America/Havana");
    DailyMetrics m{"2025-11-02", 1, 2, 3, 4, 5, 0.1, 0.9, 0.2, 0.7, 0.3, 42, 0.5};
    struct Case {
        const char* day;
        std::uint64_t span;
        const char* hour_label;
    };
    const Case cases[] = {
        {"2025-11-02", 6, "Sun"},  // two midnights: still its own weekday
        {"2025-11-02", 7, "Sun"},  {"2025-11-02", 8, "2"}, {"2025-11-02", 29, "2"},
        {"2025-03-09", 6, "Sun"},  // midnight skipped
        {"2025-03-10", 0, "Mon"},
    };
    for (const auto& c : cases) {
        auto b = daily_metrics_to_time_series_bucket(m, date(c.day), 3, c.span, c.span == 7);
        EXPECT_EQ(b.hour_label, c.hour_label) << c.day << " " << c.span;
        EXPECT_EQ(b, (reporting::dto::TimeSeriesBucket{"2025-11-02", c.hour_label, 86400, 0.1, 0.9, 0.2, 0.7, 0.3,
                                                       42, 3, c.span == 7}));
    }
}
