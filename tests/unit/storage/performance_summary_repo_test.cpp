#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/performance_summary_repo.hpp"
#include "store_test_db.hpp"
#include "support/test_support.hpp"

namespace t = util::time;
using namespace std::chrono;
using namespace storage::performance_summary_repo;
using util::sqlite::Connection;

namespace {

t::Date date_of(const char* text) { return t::parse_date(text).value(); }

t::Instant instant(const std::string& text) {
    auto z = t::parse_rfc3339(text);
    EXPECT_TRUE(z.has_value()) << text;
    return z ? z->instant : t::Instant{};
}

// A store on a Berlin clock the test moves.
class SummaryRepo : public ::testing::Test {
protected:
    test::TimeZone zone_{"Europe/Berlin"};
    test::FakeClock clock_{instant("2026-03-20T12:00:00+01:00")};
    Connection db_ = storage_test::schema_db();

    t::Date today() const { return t::now_local(clock_).date(); }

    void capture(const std::string& timestamp, const std::string& category = "relevant", std::int64_t score = 80) {
        storage::capture_repo::CaptureClassification c;
        c.timestamp = timestamp;
        c.llm_category = category;
        c.relevance_score = score;
        auto st = storage::capture_repo::insert(db_, c, clock_);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    void bucket(const std::string& start, std::int64_t tracked, std::int64_t active, std::int64_t keys = 0,
                double risk = 0, const std::string& updated_at = "2026-01-01T00:00:00+01:00") {
        storage::activity_repo::ActivityBucketRow row;
        row.bucket_start = start;
        row.tracked_seconds = tracked;
        row.active_seconds = active;
        row.keyboard_count = keys;
        row.bot_risk_score = risk;
        row.updated_at = updated_at;
        auto st = storage::activity_repo::upsert_bucket(db_, row, clock_);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    util::Status ensure(const char* first, const char* last) {
        return ensure_daily_summaries(db_, date_of(first), date_of(last), today(), clock_);
    }

    std::vector<std::string> stored_days() {
        std::vector<std::string> out;
        auto st = db_.prepare("SELECT day FROM daily_performance_summary ORDER BY day");
        while (st.step()) out.push_back(st.text(0));
        return out;
    }

    std::int64_t count(const std::string& table) {
        return storage_test::count_rows(db_, "SELECT COUNT(*) FROM " + table);
    }

    DailyPerformanceRow stored(const char* d) {
        auto rows = query_daily_range(db_, date_of(d), date_of(d));
        EXPECT_TRUE(rows.ok()) << rows.error();
        EXPECT_EQ(rows.ok() ? rows->size() : 0u, 1u) << d;
        return rows.ok() && !rows->empty() ? rows->front() : DailyPerformanceRow{};
    }
};

DailyPerformanceRow daily_row(const char* d, std::int64_t tracked, double risk, const char* updated_at) {
    DailyPerformanceRow r;
    r.day = d;
    r.tracked_seconds = tracked;
    r.active_seconds = tracked / 2;
    r.working_seconds = tracked / 4;
    r.capture_total = 3;
    r.unrelated_capture_total = 1;
    r.tracked_ratio = static_cast<double>(tracked) / 86400;
    r.bot_risk_score = risk;
    r.updated_at = updated_at;
    return r;
}

void store_row(Connection& db, const DailyPerformanceRow& r) {
    auto st = db.prepare(
        "INSERT INTO daily_performance_summary (day, tracked_seconds, active_seconds, working_seconds, capture_total, "
        "unrelated_capture_total, tracked_ratio, untracked_ratio, active_ratio, green_ratio, red_ratio, "
        "activity_count, bot_risk_score, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14)");
    st.bind_all(r.day, r.tracked_seconds, r.active_seconds, r.working_seconds, r.capture_total,
                r.unrelated_capture_total, r.tracked_ratio, r.untracked_ratio, r.active_ratio, r.green_ratio,
                r.red_ratio, r.activity_count, r.bot_risk_score, r.updated_at);
    st.execute();
}

}  // namespace

TEST_F(SummaryRepo, StoresPastDaysWithDataOnceAndLeavesTodayAndLaterAlone) {
    bucket("2026-03-17T10:00:00+01:00", 150, 100, 7, 0.5);
    bucket("2026-03-20T10:00:00+01:00", 300, 300);  // today
    bucket("2026-03-21T10:00:00+01:00", 300, 300);  // tomorrow
    capture("2026-03-18T09:00:00+01:00", "not_relevant");  // captures only
    ASSERT_TRUE(ensure("2026-03-21", "2026-03-16").ok());  // first after last: nothing
    EXPECT_TRUE(stored_days().empty());
    ASSERT_TRUE(ensure("2026-03-16", "2026-03-22").ok());
    EXPECT_EQ(stored_days(), (std::vector<std::string>{"2026-03-17", "2026-03-18"}));

    auto d17 = stored("2026-03-17");
    EXPECT_EQ(d17.tracked_seconds, 150);
    EXPECT_EQ(d17.active_seconds, 100);
    EXPECT_EQ(d17.working_seconds, 100);
    EXPECT_EQ(d17.activity_count, 7);
    EXPECT_DOUBLE_EQ(d17.bot_risk_score, 0.5);
    EXPECT_DOUBLE_EQ(d17.green_ratio, 1.0);
    EXPECT_EQ(d17.updated_at, "2026-03-20T12:00:00+01:00");
    auto d18 = stored("2026-03-18");
    EXPECT_EQ(d18.capture_total, 1);
    EXPECT_EQ(d18.unrelated_capture_total, 1);
    EXPECT_EQ(d18.tracked_seconds, 0);

    // A second call finds the rows and computes nothing again.
    clock_.advance(hours(1));
    ASSERT_TRUE(ensure("2026-03-16", "2026-03-22").ok());
    EXPECT_EQ(stored("2026-03-17").updated_at, "2026-03-20T12:00:00+01:00");
}

TEST_F(SummaryRepo, ADayOfZerosIsProbedAgainUntilItHasFigures) {
    bucket("2026-03-17T10:00:00+01:00", 0, 0);
    ASSERT_TRUE(ensure("2026-03-17", "2026-03-17").ok());
    EXPECT_TRUE(stored_days().empty());
    capture("2026-03-17T10:01:00+01:00");
    ASSERT_TRUE(ensure("2026-03-17", "2026-03-17").ok());
    EXPECT_EQ(stored_days(), (std::vector<std::string>{"2026-03-17"}));
}

TEST_F(SummaryRepo, StoredTrackedSecondsComeFromTheRatio) {
    bucket("2026-03-17T00:00:00+01:00", 43200, 0);
    ASSERT_TRUE(ensure("2026-03-17", "2026-03-17").ok());
    EXPECT_EQ(stored("2026-03-17").tracked_seconds, 43200);
    EXPECT_DOUBLE_EQ(stored("2026-03-17").tracked_ratio, 0.5);
}

TEST_F(SummaryRepo, ChangeDaysAreBoundedByTheirFirstInstant) {
    // Santiago skips midnight on 2025-09-07: the day starts at 01:00, so its
    // data is found and stored, not probed from "now" for ever.
    test::TimeZone santiago("America/Santiago");
    clock_.set_wall(instant("2025-09-20T12:00:00-03:00"));
    bucket("2025-09-07T01:00:00-03:00", 300, 200);
    capture("2025-09-07T08:00:00-03:00", "distracted");
    ASSERT_TRUE(ensure("2025-09-07", "2025-09-07").ok());
    auto row = stored("2025-09-07");
    EXPECT_EQ(row.tracked_seconds, 300);
    EXPECT_EQ(row.capture_total, 1);
    EXPECT_EQ(row.working_seconds, 0);
}

TEST_F(SummaryRepo, FirstFailureEndsTheCallAndKeepsEarlierDays) {
    capture("2026-03-16T10:00:00+01:00");
    capture("2026-03-18T10:00:00+01:00");
    db_.exec("INSERT INTO capture_classifications (timestamp, llm_category, relevance_score) "
             "VALUES ('2026-03-17T10:00:00+01:00', NULL, 5)");
    auto st = ensure("2026-03-15", "2026-03-19");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Invalid column type Null at index: 1, name: llm_category");
    EXPECT_EQ(stored_days(), (std::vector<std::string>{"2026-03-16"}));
}

TEST_F(SummaryRepo, AFailingProbeCountsAsNoData) {
    db_.exec("DROP TABLE activity_buckets_5m");
    ASSERT_TRUE(ensure("2026-03-16", "2026-03-17").ok());  // no captures either: nothing to do
    capture("2026-03-17T10:00:00+01:00");
    auto st = ensure("2026-03-16", "2026-03-17");  // the capture probe finds data; the bucket read fails
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no such table: activity_buckets_5m");
}

TEST_F(SummaryRepo, RangeRowsAreWrittenWhenAskedAndRewrittenWhenStale) {
    // No daily rows, no stored row: zeros, score 0, empty updated_at; again: the same.
    auto empty = ensure_weekly_summary(db_, date_of("2026-03-15"), clock_);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, (RangePerformanceRow{"2026-03-15", "2026-03-09", 0, 0, 0, 0, 0, 0, ""}));
    clock_.advance(hours(1));
    auto again = ensure_weekly_summary(db_, date_of("2026-03-15"), clock_);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *empty);
    EXPECT_EQ(count("weekly_performance_summary"), 1);

    // Three daily rows (scores 0.2, 0.4, 0.6) of the week make it stale.
    store_row(db_, daily_row("2026-03-09", 1000, 0.2, "2026-03-20T11:00:00+01:00"));
    store_row(db_, daily_row("2026-03-11", 2000, 0.4, "2026-03-20T11:00:00+01:00"));
    store_row(db_, daily_row("2026-03-15", 3000, 0.6, "2026-03-20T11:00:00+01:00"));
    store_row(db_, daily_row("2026-03-16", 9000, 0.9, "2026-03-20T11:00:00+01:00"));  // outside
    auto week = ensure_weekly_summary(db_, date_of("2026-03-15"), clock_);
    ASSERT_TRUE(week.ok());
    EXPECT_EQ(week->tracked_seconds, 6000u);
    EXPECT_EQ(week->active_seconds, 3000u);
    EXPECT_EQ(week->working_seconds, 1500u);
    EXPECT_EQ(week->capture_total, 9u);
    EXPECT_EQ(week->unrelated_capture_total, 3u);
    EXPECT_DOUBLE_EQ(week->bot_risk_score, 0.4);
    EXPECT_EQ(week->updated_at, "2026-03-20T13:00:00+01:00");
    EXPECT_EQ(week->start_day, "2026-03-09");
    EXPECT_EQ(week->end_day, "2026-03-15");

    // Fresh: returned as stored. A daily row written later: recomputed.
    clock_.advance(hours(1));
    EXPECT_EQ(*ensure_weekly_summary(db_, date_of("2026-03-15"), clock_), *week);
    store_row(db_, daily_row("2026-03-12", 500, 0.2, "2026-03-20T14:30:00+01:00"));
    auto rewritten = ensure_weekly_summary(db_, date_of("2026-03-15"), clock_);
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(rewritten->tracked_seconds, 6500u);
    EXPECT_EQ(rewritten->updated_at, "2026-03-20T14:00:00+01:00");

    // The monthly row is its own, over 30 days.
    auto month = ensure_monthly_summary(db_, date_of("2026-03-16"), clock_);
    ASSERT_TRUE(month.ok());
    EXPECT_EQ(month->start_day, "2026-02-15");
    EXPECT_EQ(month->tracked_seconds, 15500u);
    EXPECT_EQ(count("monthly_performance_summary"), 1);
    EXPECT_EQ(count("weekly_performance_summary"), 1);
}

TEST(SummaryStaleness, ComparesTimesAsInstants) {
    auto rows = [](std::vector<const char*> times) {
        std::vector<DailyPerformanceRow> out;
        for (const char* time : times) out.push_back(daily_row("2026-10-25", 1, 0, time));
        return out;
    };
    struct Case {
        const char* stored;
        std::vector<const char*> daily;
        bool stale;
    };
    const Case cases[] = {
        {"2026-03-20T10:00:00+01:00", {"2026-03-20T11:00:00+01:00"}, true},
        {"2026-03-20T10:00:00+01:00", {"2026-03-20T09:00:00+01:00", "2026-03-20T10:00:00+01:00"}, false},
        {"2026-03-20T10:00:00+01:00", {}, false},
        {"", {"2026-03-20T09:00:00+01:00"}, true},
        {"", {}, false},
        {"", {"garbage"}, false},
        {"2026-03-20T10:00:00+01:00", {"garbage", ""}, false},
        {"garbage", {"2026-03-20T09:00:00+01:00"}, true},
        // The hour repeated in autumn: later as an instant, smaller as text.
        {"2026-10-25T02:30:00+02:00", {"2026-10-25T02:10:00+01:00"}, true},
        {"2026-10-25T02:10:00+01:00", {"2026-10-25T02:30:00+02:00"}, false},
        {"2026-03-20T10:00:00+01:00", {"2026-03-20T09:00:00.000000001Z"}, true},
        {"2026-03-20T10:00:00.5+01:00", {"2026-03-20T10:00:00.25+01:00"}, false},
    };
    for (const auto& c : cases) {
        auto daily = rows(c.daily);
        EXPECT_EQ(is_range_stale(c.stored, daily), c.stale) << c.stored;
    }
}

TEST(SummaryAggregate, SumsSaturateAndTheScoreIsTheMeanOfTheRowsPresent) {
    test::TimeZone zone("UTC");
    test::FakeClock clock(instant("2026-03-20T12:00:00.25+00:00"));
    EXPECT_EQ(aggregate_daily_rows({}, clock), RangePerformanceRow{});
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    std::vector<DailyPerformanceRow> rows = {daily_row("2026-03-10", big, 0.2, ""), daily_row("2026-03-12", big, 0.4, ""),
                                             daily_row("2026-03-14", big, 0.6, "")};
    rows[1].capture_total = -4;  // a damaged count adds nothing
    auto agg = aggregate_daily_rows(rows, clock);
    EXPECT_EQ(agg.start_day, "2026-03-10");
    EXPECT_EQ(agg.end_day, "2026-03-14");
    EXPECT_EQ(agg.tracked_seconds, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(agg.capture_total, 6u);
    EXPECT_DOUBLE_EQ(agg.bot_risk_score, 0.4);
    EXPECT_EQ(agg.updated_at, "2026-03-20T12:00:00.250+00:00");
}

TEST(SummaryRangeSeries, OneBucketPerDayTodayLiveOnlyWithoutDayShift) {
    test::TimeZone zone("Europe/Berlin");
    std::map<std::string, DailyPerformanceRow, std::less<>> rows;
    rows["2026-03-15"] = daily_row("2026-03-15", 43200, 0.1, "x");
    rows["2026-03-16"] = daily_row("2026-03-16", 8640, 0.1, "x");  // today, stored for the test
    domain::daily_metrics::DailyMetrics live{"2026-03-16", 1, 1, 1, 1, 0, 0.75, 0.25, 0.5, 0.5, 0.5, 9, 0};

    auto week = build_range_time_series(date_of("2026-03-10"), date_of("2026-03-16"), rows, date_of("2026-03-16"), 0, live);
    ASSERT_EQ(week.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(week[i].current_bar) << i;
    EXPECT_TRUE(week[6].current_bar);
    EXPECT_DOUBLE_EQ(week[6].tracked_ratio, 0.75);
    EXPECT_EQ(week[6].activity_count, 9u);
    EXPECT_DOUBLE_EQ(week[5].tracked_ratio, 0.5);
    EXPECT_EQ(week[0], (domain::time_series::TimeSeriesBucket{"2026-03-10", "Tue", 86400, 0, 0, 0, 0, 0, 0, 0, false}));
    EXPECT_EQ(week[6].label, "2026-03-16");
    EXPECT_EQ(week[6].hour_label, "Mon");

    // Without live metrics, today's bar is its stored row (or zeros), still current.
    auto stored_today = build_range_time_series(date_of("2026-03-10"), date_of("2026-03-16"), rows, date_of("2026-03-16"), 0, std::nullopt);
    EXPECT_TRUE(stored_today[6].current_bar);
    EXPECT_DOUBLE_EQ(stored_today[6].tracked_ratio, 0.1);

    // Day shift 1: a range ending tomorrow holds today, but nothing is current
    // and today's bucket comes from the stored rows.
    rows.erase("2026-03-16");
    auto shifted = build_range_time_series(date_of("2026-03-11"), date_of("2026-03-17"), rows, date_of("2026-03-16"), 1, live);
    ASSERT_EQ(shifted.size(), 7u);
    for (const auto& b : shifted) EXPECT_FALSE(b.current_bar);
    EXPECT_EQ(shifted[5].tracked_ratio, 0.0);
    EXPECT_EQ(shifted[5].label, "2026-03-16");

    auto month = build_range_time_series(date_of("2026-02-15"), date_of("2026-03-16"), rows, date_of("2026-03-16"), 0, live);
    ASSERT_EQ(month.size(), 30u);
    EXPECT_EQ(month[0].hour_label, "15");
    EXPECT_EQ(month[14].hour_label, "1");
    EXPECT_EQ(month[29].bucket_index, 29u);

    auto backwards = build_range_time_series(date_of("2026-03-16"), date_of("2026-03-10"), rows, date_of("2026-03-16"), 0, live);
    ASSERT_EQ(backwards.size(), 1u);
    EXPECT_EQ(backwards[0].label, "2026-03-16");
    EXPECT_TRUE(backwards[0].current_bar);
}

// --- later writes ---

TEST_F(SummaryRepo, ALateCaptureChangesTheStoredDayAndItsRanges) {
    bucket("2026-03-17T10:00:00+01:00", 3600, 3600);
    capture("2026-03-17T10:05:00+01:00", "relevant");
    ASSERT_TRUE(ensure("2026-03-11", "2026-03-17").ok());
    ASSERT_TRUE(ensure_weekly_summary(db_, date_of("2026-03-17"), clock_).ok());
    ASSERT_TRUE(ensure_weekly_summary(db_, date_of("2026-03-23"), clock_).ok());
    ASSERT_TRUE(ensure_weekly_summary(db_, date_of("2026-03-16"), clock_).ok());  // does not cover the 17th
    ASSERT_TRUE(ensure_monthly_summary(db_, date_of("2026-04-15"), clock_).ok());
    ASSERT_TRUE(ensure_monthly_summary(db_, date_of("2026-04-16"), clock_).ok());  // does not cover it
    EXPECT_EQ(stored("2026-03-17").working_seconds, 3600);

    // A replayed classification of that day arrives later.
    clock_.advance(minutes(10));
    capture("2026-03-17T10:06:00+01:00", "not_relevant");
    EXPECT_TRUE(stored_days().empty());
    EXPECT_EQ(count("weekly_performance_summary"), 1);  // only the week ending on the 16th stays
    EXPECT_EQ(count("monthly_performance_summary"), 1);

    ASSERT_TRUE(ensure("2026-03-11", "2026-03-17").ok());
    auto day17 = stored("2026-03-17");
    EXPECT_EQ(day17.capture_total, 2);
    EXPECT_EQ(day17.working_seconds, 1800);
    auto week = ensure_weekly_summary(db_, date_of("2026-03-17"), clock_);
    ASSERT_TRUE(week.ok());
    EXPECT_EQ(week->capture_total, 2u);
    EXPECT_EQ(week->working_seconds, 1800u);
}

TEST_F(SummaryRepo, ABucketFlushedAfterMidnightChangesYesterday) {
    clock_.set_wall(instant("2026-03-18T00:00:00.5+01:00"));
    bucket("2026-03-17T23:55:00+01:00", 120, 120);
    ASSERT_TRUE(ensure("2026-03-17", "2026-03-17").ok());
    EXPECT_EQ(stored("2026-03-17").tracked_seconds, 120);
    clock_.advance(seconds(1));
    bucket("2026-03-17T23:55:00+01:00", 300, 250);  // the last flush of that bucket
    EXPECT_TRUE(stored_days().empty());
    ASSERT_TRUE(ensure("2026-03-17", "2026-03-17").ok());
    EXPECT_EQ(stored("2026-03-17").tracked_seconds, 300);
}

TEST_F(SummaryRepo, RewritingABucketWithTheSameFiguresDropsNothing) {
    bucket("2026-03-17T10:00:00+01:00", 300, 250, 12, 0.25);
    ASSERT_TRUE(ensure("2026-03-17", "2026-03-17").ok());
    ASSERT_TRUE(ensure_weekly_summary(db_, date_of("2026-03-17"), clock_).ok());
    const auto before = stored("2026-03-17");
    // Switching tracking off rewrites the bucket with a new time only.
    bucket("2026-03-17T10:00:00+01:00", 300, 250, 12, 0.25, "2026-03-20T12:00:00+01:00");
    EXPECT_EQ(stored("2026-03-17"), before);
    EXPECT_EQ(count("weekly_performance_summary"), 1);
    // A changed score is a changed figure.
    bucket("2026-03-17T10:00:00+01:00", 300, 250, 12, 0.5);
    EXPECT_TRUE(stored_days().empty());
}

TEST_F(SummaryRepo, WritesOfTodayCostNoExtraStatement) {
    bucket("2026-03-19T10:00:00+01:00", 300, 300);
    ASSERT_TRUE(ensure("2026-03-19", "2026-03-19").ok());
    int statements = 0;
    sqlite3_trace_v2(
        db_.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void*) {
            ++*static_cast<int*>(counter);
            return 0;
        },
        &statements);
    capture("2026-03-20T09:00:00+01:00");
    EXPECT_EQ(statements, 1);
    bucket("2026-03-20T00:00:00+01:00", 300, 300);
    EXPECT_EQ(statements, 2);
    capture("2026-03-19T23:59:59.999+01:00");  // yesterday: its unit of work
    EXPECT_GT(statements, 3);
    sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr);
    EXPECT_TRUE(stored_days().empty());
}

TEST(SummaryDaysTouched, TheDaysWhoseBoundsHoldTheWrite) {
    struct Case {
        const char* tz;
        const char* today;
        const char* text;
        std::vector<const char*> days;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2026-03-20", "2026-03-20T09:00:00+01:00", {}},
        {"Europe/Berlin", "2026-03-20", "2026-03-20T00:00:00+01:00", {}},
        {"Europe/Berlin", "2026-03-20", "2026-03-19T23:59:59.999+01:00", {"2026-03-19"}},
        {"Europe/Berlin", "2026-03-20", "2026-03-21T09:00:00+01:00", {}},
        {"Europe/Berlin", "2026-03-20", "2026-03-19 10:00", {}},
        {"Europe/Berlin", "2026-03-20", "", {}},
        // The spring change day's bounds run to 01:00 of the next day.
        {"Europe/Berlin", "2026-03-30", "2026-03-30T00:30:00+02:00", {"2026-03-29"}},
        {"Europe/Berlin", "2026-04-01", "2026-03-30T01:00:00+02:00", {"2026-03-30"}},
        // The autumn change day's bounds stop at 23:00: the last hour is nobody's.
        {"Europe/Berlin", "2026-10-30", "2026-10-25T23:30:00+01:00", {}},
        {"America/Santiago", "2025-09-20", "2025-09-07T01:00:00-03:00", {"2025-09-07"}},
        {"America/Santiago", "2025-09-20", "2025-09-06T23:59:00-04:00", {"2025-09-06"}},
    };
    for (const auto& c : cases) {
        test::TimeZone zone(c.tz);
        std::vector<std::string> got;
        for (const auto& d : days_touched_by(c.text, date_of(c.today))) got.push_back(t::format_date(d));
        EXPECT_EQ(got, std::vector<std::string>(c.days.begin(), c.days.end())) << c.tz << " " << c.text;
    }
}

// --- figures that are not numbers ---

TEST_F(SummaryRepo, NonFiniteFiguresAreStoredAsZero) {
    // Scores of +inf and -inf make a mean that is NaN: stored as 0, and the
    // week stays readable.
    store_row(db_, daily_row("2026-03-10", 100, std::numeric_limits<double>::infinity(), "2026-03-20T11:00:00+01:00"));
    store_row(db_, daily_row("2026-03-11", 100, -std::numeric_limits<double>::infinity(), "2026-03-20T11:00:00+01:00"));
    auto week = ensure_weekly_summary(db_, date_of("2026-03-15"), clock_);
    ASSERT_TRUE(week.ok()) << week.error();
    EXPECT_EQ(week->bot_risk_score, 0.0);
    auto again = ensure_weekly_summary(db_, date_of("2026-03-15"), clock_);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *week);

    // A bucket score that is infinite makes an infinite day score: 0.
    db_.exec("INSERT INTO activity_buckets_5m (bucket_start, tracked_seconds, bot_risk_score, updated_at) "
             "VALUES ('2026-03-17T10:00:00+01:00', 60, 9e999, 'x')");
    ASSERT_TRUE(ensure("2026-03-17", "2026-03-17").ok());
    EXPECT_EQ(stored("2026-03-17").bot_risk_score, 0.0);
}

// --- strict reads ---

TEST_F(SummaryRepo, ReadsEveryColumnStrictly) {
    struct Case {
        const char* name;
        const char* table;
        const char* update;
        int read;  // 0 query_daily_range, 1 ensure_daily_summaries, 2 ensure_weekly_summary, 3 monthly
        const char* error;
    };
    const Case cases[] = {
        {"daily count holding text", "daily_performance_summary", "capture_total = 'x'", 0,
         "Invalid column type Text at index: 4, name: capture_total"},
        {"daily ratio null", "daily_performance_summary", "red_ratio = NULL", 0,
         "Invalid column type Null at index: 10, name: red_ratio"},
        {"daily ratio holding an integer", "daily_performance_summary", "green_ratio = 1", 0, nullptr},
        {"daily count holding a float", "daily_performance_summary", "activity_count = 1.5", 0,
         "Invalid column type Real at index: 11, name: activity_count"},
        {"daily time holding an integer", "daily_performance_summary", "updated_at = 5", 1,
         "Invalid column type Integer at index: 13, name: updated_at"},
        {"daily day not UTF-8", "daily_performance_summary", "tracked_ratio = x'00'", 1,
         "Invalid column type Blob at index: 6, name: tracked_ratio"},
        {"weekly count negative", "weekly_performance_summary", "working_seconds = -1", 2,
         "Invalid value -1 at index: 4, name: working_seconds, expected an unsigned integer"},
        {"weekly time null", "weekly_performance_summary", "updated_at = NULL", 2,
         "Invalid column type Null at index: 8, name: updated_at"},
        {"weekly score holding an integer", "weekly_performance_summary", "bot_risk_score = 1", 2, nullptr},
        {"monthly start holding an integer", "monthly_performance_summary", "range_start_day = 20260301", 3,
         "Invalid column type Integer at index: 1, name: range_start_day"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = storage_test::schema_db();
        store_row(db, daily_row("2026-03-15", 100, 0.1, "2026-03-20T11:00:00+01:00"));
        ASSERT_TRUE(ensure_weekly_summary(db, date_of("2026-03-15"), clock_).ok());
        ASSERT_TRUE(ensure_monthly_summary(db, date_of("2026-03-15"), clock_).ok());
        storage_test::loosen(db, c.table);
        db.exec(std::string("UPDATE ") + c.table + " SET " + c.update);
        util::Status read;
        switch (c.read) {
            case 0: {
                auto r = query_daily_range(db, date_of("2026-03-01"), date_of("2026-03-31"));
                if (!r) read = util::Error{r.error()};
                break;
            }
            case 1: read = ensure_daily_summaries(db, date_of("2026-03-15"), date_of("2026-03-15"), today(), clock_); break;
            case 2: {
                auto r = ensure_weekly_summary(db, date_of("2026-03-15"), clock_);
                if (!r) read = util::Error{r.error()};
                break;
            }
            default: {
                auto r = ensure_monthly_summary(db, date_of("2026-03-15"), clock_);
                if (!r) read = util::Error{r.error()};
                break;
            }
        }
        if (c.error) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), c.error);
        } else {
            EXPECT_TRUE(read.ok()) << read.error();
        }
    }
}
