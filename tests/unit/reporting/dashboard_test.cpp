// "get_dashboard_data" on a temporary home with a fixed clock: the day view
// from raw rows, the week and month views from stored summaries with today's
// live figures, the screen records, the sums, and the failure path.
#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../storage/data_home.hpp"
#include "reporting/dashboard.hpp"
#include "reporting_test_support.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_init.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

namespace {

using reporting::dashboard::DashboardRequest;
using reporting::dashboard::DashboardResponse;
using util::time::Date;

// Wednesday 2026-03-18, 15:00 local, is "now".
const Date kToday{2026, 3, 18};

util::time::ZonedTime local(const Date& d, unsigned h, unsigned m = 0, unsigned s = 0, std::uint32_t nanos = 0) {
    auto t = util::time::from_local_single(util::time::LocalDateTime{d, h, m, s, nanos});
    if (!t) throw std::runtime_error("no single local time");
    return *t;
}

std::string text(const Date& d, unsigned h, unsigned m = 0, unsigned s = 0) {
    return util::time::to_rfc3339_exact(local(d, h, m, s));
}

class DashboardTest : public storage_test::DataHomeTest {
protected:
    explicit DashboardTest(const char* zone = "Europe/Berlin") : tz_(zone) {}

    void SetUp() override {
        DataHomeTest::SetUp();
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
        db_.emplace(storage::db_health::open_connection(db_file()));
        clock_.set_wall(local(kToday, 15).instant);
    }

    void capture(const std::string& ts, const std::string& category = "relevant", std::int64_t score = 80,
                 const std::string& title = "notes") {
        storage::capture_repo::CaptureClassification c;
        c.timestamp = ts;
        c.goal = "Thesis";
        c.app = "Editor";
        c.window_title = title;
        c.llm_category = category;
        c.relevance_score = score;
        ASSERT_TRUE(storage::capture_repo::insert(*db_, c).ok());
    }

    void bucket(const std::string& start, std::int64_t tracked, std::int64_t active, double risk = 0,
                std::int64_t keys = 0) {
        auto b = reporting_test::activity(start, tracked, active, keys, 0, risk);
        b.keyboard_series_json = "[1,2,3,4,5]";
        ASSERT_TRUE(storage::activity_repo::upsert_bucket(*db_, b).ok());
    }

    void session(const std::string& start, const std::string& end) {
        auto st = db_->prepare("INSERT INTO tracking_sessions (started_at, ended_at, source) VALUES (?1, ?2, 'x')");
        st.bind_all(start, end.empty() ? std::optional<std::string>() : std::optional<std::string>(end));
        st.execute();
    }

    void goal_minutes(std::uint64_t minutes) {
        test::write_text(home_ / ".tarnwick_app_settings.json",
                         R"({"goal":"Thesis","interval_secs":15,"daily_focus_goal_minutes":)" +
                             std::to_string(minutes) + "}");
    }

    DashboardResponse get(const std::string& period, std::optional<std::int64_t> shift = std::nullopt,
                          std::optional<std::uint64_t> bucket_secs = std::nullopt) {
        auto got = reporting::dashboard::get_dashboard_data(DashboardRequest{period, shift, bucket_secs}, clock_);
        EXPECT_TRUE(got.ok()) << got.error();
        return got.ok() ? std::move(got).value() : DashboardResponse{};
    }

    std::int64_t rows_of(const std::string& sql) { return storage_test::scalar(*db_, sql); }
    std::string text_of(const std::string& sql) {
        auto st = db_->prepare(sql);
        EXPECT_TRUE(st.step()) << sql;
        return st.text_or_empty(0);
    }

    test::TimeZone tz_;
    test::FakeClock clock_;
    std::optional<util::sqlite::Connection> db_;
};

std::uint64_t sum(const std::vector<std::uint64_t>& v) {
    std::uint64_t s = 0;
    for (auto x : v) s += x;
    return s;
}

// --- the day view, in two zones ---

class DailyDashboard : public DashboardTest, public testing::WithParamInterface<const char*> {
protected:
    DailyDashboard() : DashboardTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Zones, DailyDashboard, testing::Values("Europe/Berlin", "UTC"));

TEST_P(DailyDashboard, HourlyCountsFollowTheUnrelatedRuleAndOnlyTheShownDayIsCounted) {
    const struct {
        const char* category;
        std::int64_t score;
    } hour9[] = {{"relevant", 10},   {"Relevant", 30}, {"unclear", 0},      {"unclear", 50},
                 {"unclear", 49},    {"distracted", 90}, {"not_relevant", 0}, {"productive", 5}};
    unsigned second = 0;
    for (const auto& c : hour9) capture(text(kToday, 9, 10, second++), c.category, c.score);
    capture(text(kToday, 14, 59, 59));
    capture(text(Date{2026, 3, 17}, 23, 59, 59), "distracted", 0);  // yesterday
    capture(text(kToday, 15, 30));                                  // later today: counted too

    auto r = get("daily");
    ASSERT_EQ(r.labels.size(), 24u);
    EXPECT_EQ(r.labels.front(), "00:00");
    EXPECT_EQ(r.labels[9], "09:00");
    EXPECT_EQ(r.labels.back(), "23:00");
    std::vector<std::uint64_t> work(24, 0), unrelated(24, 0);
    work[9] = 4;
    unrelated[9] = 4;
    work[14] = 1;
    work[15] = 1;
    EXPECT_EQ(r.work, work);
    EXPECT_EQ(r.unrelated, unrelated);
    ASSERT_EQ(r.logs.size(), 10u);
    EXPECT_EQ(r.logs.front().timestamp, text(kToday, 15, 30));
    EXPECT_EQ(r.logs.front().bucket_index, 15u);
    EXPECT_EQ(r.logs.back().timestamp, text(kToday, 9, 10, 0));
    EXPECT_EQ(r.logs.back().bucket_index, 9u);
    EXPECT_EQ(r.daily_focus_goal_minutes, 240u);
}

TEST_P(DailyDashboard, CountsEveryCaptureButReadsOnlyTheThreeHundredNewestWhole) {
    for (int i = 0; i < 450; ++i) capture(text(kToday, 8 + i / 180, (i / 3) % 60, (i % 3) * 20), i % 5 ? "relevant" : "distracted");
    // A row that the screen records never reach is never read whole.
    db_->exec("UPDATE capture_classifications SET goal = NULL WHERE id <= 150");

    auto r = get("daily");
    EXPECT_EQ(sum(r.work) + sum(r.unrelated), 450u);
    EXPECT_EQ(sum(r.unrelated), 90u);
    ASSERT_EQ(r.logs.size(), 300u);
    EXPECT_EQ(r.logs.front().timestamp, text(kToday, 10, 29, 40));
    EXPECT_EQ(r.logs.back().timestamp, text(kToday, 8, 50, 0));  // the 151st capture

    // One among the newest 300 fails the call with the column's error.
    db_->exec("UPDATE capture_classifications SET goal = NULL WHERE id = 200");
    auto failed = reporting::dashboard::get_dashboard_data(DashboardRequest{"daily", {}, {}}, clock_);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Invalid column type Null at index: 1, name: goal");
}

TEST_P(DailyDashboard, ChartBucketLengthIsHeldWithinAMinuteAndAWeek) {
    const struct {
        std::optional<std::uint64_t> asked;
        std::size_t buckets;
        std::uint64_t secs;
    } cases[] = {{std::nullopt, 288, 300}, {0, 1440, 60}, {30, 1440, 60}, {3600, 24, 3600}, {10'000'000, 0, 0}};
    for (const auto& c : cases) {
        auto r = get("daily", 0, c.asked);
        ASSERT_EQ(r.time_series.size(), c.buckets);
        if (c.buckets) {
            EXPECT_EQ(r.time_series.front().bucket_secs, c.secs);
        }
    }
    EXPECT_EQ(reporting::dashboard::chart_bucket_secs(10'000'000), 604'800u);
}

TEST_P(DailyDashboard, ADayWithoutDataIsAllZeros) {
    for (const char* period : {"daily", "Daily", "yearly", "", "Weekly"}) {
        auto r = get(period);
        EXPECT_EQ(r.labels.size(), 24u) << period;
        EXPECT_EQ(r.work, std::vector<std::uint64_t>(24, 0));
        EXPECT_EQ(r.unrelated, std::vector<std::uint64_t>(24, 0));
        EXPECT_TRUE(r.logs.empty());
        EXPECT_EQ(r.tracked_seconds, 0u);
        EXPECT_EQ(r.active_seconds, 0u);
        EXPECT_EQ(r.performance_rate, 0.0);
        EXPECT_EQ(r.focus_goal_percent, 0.0);
        EXPECT_EQ(r.bot_risk_score, 0.0);
        ASSERT_EQ(r.time_series.size(), 288u);
        EXPECT_TRUE(r.time_series[180].current_bar);  // 15:00
    }
}

TEST_P(DailyDashboard, SumsRoundEachBucketByItselfAndTheRateAndGoalFollow) {
    // 09:00: a = 1 s, 3 captures with 1 unrelated: 0.667 -> 1.
    bucket(text(kToday, 9, 0), 3, 1, 0.2);
    capture(text(kToday, 9, 1));
    capture(text(kToday, 9, 2));
    capture(text(kToday, 9, 3), "distracted");
    // 09:05: a = 1 s, 2 captures with 1 unrelated: 0.5 -> 1 (half away from zero).
    bucket(text(kToday, 9, 5), 3, 1, 0.6);
    capture(text(kToday, 9, 6));
    capture(text(kToday, 9, 7), "distracted");
    // 09:10: a = 150 s, 4 captures with 1 unrelated: 112.5 -> 113.
    bucket(text(kToday, 9, 10), 300, 150, 0.4);
    for (int i = 0; i < 3; ++i) capture(text(kToday, 9, 11, i));
    capture(text(kToday, 9, 12), "not_relevant");
    // 10:00: a = 300 s without captures: all of it counts.
    bucket(text(kToday, 10, 0), 300, 400, 0.0);

    goal_minutes(40);
    auto r = get("daily");
    EXPECT_EQ(r.active_seconds, 452u);
    EXPECT_EQ(r.working_seconds, 415u);
    EXPECT_DOUBLE_EQ(r.performance_rate, 415.0 / 452.0);
    EXPECT_DOUBLE_EQ(r.focus_goal_percent, 415.0 / 2400.0 * 100.0);
    EXPECT_DOUBLE_EQ(r.bot_risk_score, (0.2 + 0.6 + 0.4 + 0.0) / 4);
    EXPECT_EQ(r.daily_focus_goal_minutes, 40u);

    goal_minutes(1);
    EXPECT_DOUBLE_EQ(get("daily").focus_goal_percent, 415.0 / 60.0 * 100.0);
    bucket(text(kToday, 11, 0), 300, 300);  // 715 s of focus: 1192 % of one minute
    EXPECT_EQ(get("daily").focus_goal_percent, 999.0);
    goal_minutes(0);
    EXPECT_EQ(get("daily").focus_goal_percent, 0.0);
    EXPECT_EQ(get("daily").daily_focus_goal_minutes, 0u);  // a file value is used unchanged
}

TEST_P(DailyDashboard, TrackedSecondsAreTheSessionsInsideTheDayUpToNow) {
    session(text(Date{2026, 3, 17}, 23), text(kToday, 1));  // 1 h inside
    session(text(kToday, 8), text(kToday, 10));               // 2 h
    session(text(kToday, 14), "");                             // open: 1 h up to now
    EXPECT_EQ(get("daily").tracked_seconds, 4u * 3600);
    EXPECT_EQ(get("daily", -1).tracked_seconds, 3600u);
    EXPECT_EQ(get("daily", 1).tracked_seconds, 0u);
}

TEST_P(DailyDashboard, OnlyAPastDayGetsItsSummaryStored) {
    capture(text(kToday, 9));
    capture(text(Date{2026, 3, 17}, 9));
    get("daily");
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM daily_performance_summary"), 0);
    auto r = get("daily", -1);
    EXPECT_EQ(sum(r.work), 1u);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM daily_performance_summary WHERE day = '2026-03-17'"), 1);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM daily_performance_summary"), 1);
    get("daily", -2);  // no data: nothing stored
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM daily_performance_summary"), 1);
}

TEST_P(DailyDashboard, ScreenRecordsCarryTheirBucketsStatistics) {
    bucket(text(kToday, 9, 5), 300, 200, 0.1, 5);
    capture(text(kToday, 9, 7, 30));
    capture(text(kToday, 9, 9, 59));
    capture(text(kToday, 9, 10));
    auto r = get("daily");
    ASSERT_EQ(r.logs.size(), 3u);
    EXPECT_EQ(r.logs[0].keyboard_count, 0);
    EXPECT_EQ(r.logs[0].keyboard_preview, "");
    for (int i : {1, 2}) {
        EXPECT_EQ(r.logs[i].keyboard_count, 5);
        EXPECT_EQ(r.logs[i].keyboard_preview, "1 | 2 | 3 | 4 \u2026(+1)");
        EXPECT_EQ(r.logs[i].mouse_preview, "");
    }
}

// --- the daylight-saving day (Berlin, spring: 23 hours) ---

TEST_F(DashboardTest, OnTheSpringChangeDayTheNextDatesCapturesEnterOnlyTheChart) {
    clock_.set_wall(local(Date{2026, 3, 30}, 12).instant);
    const Date change{2026, 3, 29};
    capture(text(change, 23, 30));                              // the day's last hour
    capture(text(Date{2026, 3, 30}, 0, 30), "distracted", 0);  // within 86,400 s, the next date
    auto r = get("daily", -1, 3600);
    EXPECT_EQ(sum(r.work), 1u);
    EXPECT_EQ(r.work[23], 1u);
    EXPECT_EQ(sum(r.unrelated), 0u);
    ASSERT_EQ(r.logs.size(), 1u);
    EXPECT_EQ(r.logs[0].timestamp, "2026-03-29T23:30:00+02:00");
    ASSERT_EQ(r.time_series.size(), 24u);
    EXPECT_EQ(r.time_series[22].label, "03-29 23:00");
    EXPECT_EQ(r.time_series[22].red_ratio, 0.0);
    EXPECT_EQ(r.time_series[23].label, "03-30 00:00");
    EXPECT_EQ(r.time_series[23].red_ratio, 1.0);
}

// --- the week and month views ---

class RangeDashboard : public DashboardTest {
protected:
    void SetUp() override {
        DashboardTest::SetUp();
        // Thursday 12th: 2 captures, 1 unrelated, and a bucket.
        capture(text(Date{2026, 3, 12}, 10), "relevant", 80, "thu-a");
        capture(text(Date{2026, 3, 12}, 11), "distracted", 0, "thu-b");
        bucket(text(Date{2026, 3, 12}, 10), 300, 300, 0.2);
        // Saturday 14th: one empty bucket only (all figures 0: never stored).
        bucket(text(Date{2026, 3, 14}, 10), 0, 0, 0.9);
        // Tuesday 17th: 3 captures.
        for (int i = 0; i < 3; ++i) capture(text(Date{2026, 3, 17}, 9, i), "relevant", 80, "tue");
        // Today: 4 captures, 2 unrelated, in a bucket with input.
        bucket(text(kToday, 9, 0), 300, 240, 0.6, 5);
        for (int i = 0; i < 4; ++i) capture(text(kToday, 9, i), i % 2 ? "not_relevant" : "relevant", 80, "wed");
    }
};

TEST_F(RangeDashboard, WeekOfTodayFromStoredDaysAndTodaysLiveFigures) {
    auto r = get("weekly");
    EXPECT_EQ(r.labels, (std::vector<std::string>{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}));
    EXPECT_EQ(r.work, (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 3, 2}));
    EXPECT_EQ(r.unrelated, (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 0, 2}));
    // Past days with figures are stored; the empty Saturday and today are not.
    EXPECT_EQ(text_of("SELECT group_concat(day, ' ') FROM (SELECT day FROM daily_performance_summary ORDER BY day)"),
              "2026-03-12 2026-03-17");
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM weekly_performance_summary WHERE week_end_day = '2026-03-18'"), 1);
    EXPECT_DOUBLE_EQ(r.bot_risk_score, (0.2 + 0.0 + 0.6) / 3);

    ASSERT_EQ(r.time_series.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r.time_series[i].current_bar, i == 6);
    EXPECT_EQ(r.time_series[0].hour_label, "Thu");
    EXPECT_EQ(r.active_seconds, 540u);
    EXPECT_EQ(r.working_seconds, 270u);
    EXPECT_DOUBLE_EQ(r.performance_rate, 0.5);
    EXPECT_EQ(r.focus_goal_percent, 0.0);

    ASSERT_EQ(r.logs.size(), 9u);
    std::vector<std::string> order;
    for (const auto& l : r.logs) order.push_back(l.window_title + "@" + std::to_string(l.bucket_index));
    EXPECT_EQ(order, (std::vector<std::string>{"wed@6", "wed@6", "wed@6", "wed@6", "tue@5", "tue@5", "tue@5",
                                               "thu-b@0", "thu-a@0"}));
    EXPECT_EQ(r.logs[0].keyboard_count, 5);  // today's captures carry their bucket
    EXPECT_EQ(r.logs[0].keyboard_preview, "1 | 2 | 3 | 4 \u2026(+1)");
    EXPECT_EQ(r.logs[4].keyboard_count, 0);  // earlier days never do
}

TEST_F(RangeDashboard, MonthOfTodayLabelsThirtyDaysByDayAndMonth) {
    auto r = get("monthly");
    ASSERT_EQ(r.labels.size(), 30u);
    EXPECT_EQ(r.labels.front(), "17 Feb");
    EXPECT_EQ(r.labels[23], "12 Mar");
    EXPECT_EQ(r.labels.back(), "18 Mar");
    std::vector<std::uint64_t> work(30, 0), unrelated(30, 0);
    work[23] = 1;
    unrelated[23] = 1;
    work[28] = 3;
    work[29] = 2;
    unrelated[29] = 2;
    EXPECT_EQ(r.work, work);
    EXPECT_EQ(r.unrelated, unrelated);
    ASSERT_EQ(r.time_series.size(), 30u);
    EXPECT_EQ(r.time_series[0].hour_label, "17");
    EXPECT_TRUE(r.time_series.back().current_bar);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM monthly_performance_summary WHERE range_end_day = '2026-03-18'"), 1);
    EXPECT_EQ(r.logs.size(), 9u);
}

TEST_F(RangeDashboard, AnEarlierWeekHasNoLiveFiguresAndNoBucketStatistics) {
    auto r = get("weekly", -1);
    EXPECT_EQ(r.labels.back(), "Tue");
    EXPECT_EQ(r.work, (std::vector<std::uint64_t>{0, 1, 0, 0, 0, 0, 3}));
    EXPECT_EQ(r.unrelated, (std::vector<std::uint64_t>{0, 1, 0, 0, 0, 0, 0}));
    for (const auto& b : r.time_series) EXPECT_FALSE(b.current_bar);
    ASSERT_EQ(r.logs.size(), 5u);
    for (const auto& l : r.logs) EXPECT_EQ(l.keyboard_count, 0);
    EXPECT_DOUBLE_EQ(r.bot_risk_score, 0.1);  // the two stored days only
}

TEST_F(RangeDashboard, AFutureShiftTakesStoredDaysOnlyAndTodayFromItsAbsentRow) {
    // 15th to 21st: the past days are ensured; today is not today's live day.
    auto r = get("weekly", 3);
    EXPECT_EQ(r.work, (std::vector<std::uint64_t>{0, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(r.unrelated, std::vector<std::uint64_t>(7, 0));
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM daily_performance_summary WHERE day = '2026-03-17'"), 1);
    for (const auto& b : r.time_series) EXPECT_FALSE(b.current_bar);
    EXPECT_EQ(r.logs.size(), 7u);  // captures of the span are listed, without statistics
    EXPECT_EQ(r.logs.front().keyboard_count, 0);

    auto later = get("weekly", 7);
    EXPECT_EQ(sum(later.work) + sum(later.unrelated), 0u);
    EXPECT_TRUE(later.logs.empty());
    EXPECT_EQ(later.tracked_seconds, 0u);
    EXPECT_EQ(later.active_seconds, 0u);
}

TEST_F(DashboardTest, TheMonthsScreenRecordsStopAtTheThreeHundredNewestAcrossDays) {
    for (const Date d : {Date{2026, 3, 15}, Date{2026, 3, 16}, Date{2026, 3, 17}, kToday}) {
        for (int i = 0; i < 120; ++i) capture(text(d, 8, i / 2, (i % 2) * 30));
    }
    auto r = get("monthly");
    ASSERT_EQ(r.logs.size(), 300u);
    EXPECT_EQ(r.logs.front().timestamp, text(kToday, 8, 59, 30));
    EXPECT_EQ(r.logs.back().timestamp, text(Date{2026, 3, 16}, 8, 30, 0));
    std::map<std::uint64_t, int> per_index;
    for (const auto& l : r.logs) ++per_index[l.bucket_index];
    EXPECT_EQ(per_index, (std::map<std::uint64_t, int>{{27, 60}, {28, 120}, {29, 120}}));
    EXPECT_EQ(sum(r.work), 480u);  // the counts still cover every capture
}

// --- failure ---

TEST_F(DashboardTest, AMalformedDatabaseFailsWithItsTextAndIsQuarantined) {
    session(text(kToday, 8), text(kToday, 9));
    const auto root = rows_of("SELECT rootpage FROM sqlite_master WHERE name = 'tracking_sessions'");
    const auto page_size = rows_of("PRAGMA page_size");
    db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db_.reset();
    {
        std::fstream f(db_file(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((root - 1) * page_size);
        const std::string garbage(64, '\xEE');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    auto r = reporting::dashboard::get_dashboard_data(DashboardRequest{"daily", {}, {}}, clock_);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("malformed"), std::string::npos) << r.error();
    EXPECT_FALSE(std::filesystem::exists(db_file()));
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "corrupted-backups"));
    EXPECT_EQ(storage::db_health::db_health_status().repaired_this_session, true);
}

TEST_F(DashboardTest, ADayShiftBeyondTheCalendarIsRefusedAsTheListsRefuseIt) {
    struct Case {
        const char* period;
        std::int64_t shift;
        const char* error;
    };
    const Case cases[] = {
        {"daily", std::numeric_limits<std::int64_t>::max(), "Day shift out of range: 9223372036854775807"},
        {"monthly", std::numeric_limits<std::int64_t>::min(), "Day shift out of range: -9223372036854775808"},
        {"weekly", 106'700, "Day shift out of range: 106700"},
        {"daily", -130'000, "Day shift out of range: -130000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.period) + " " + std::to_string(c.shift));
        auto r = reporting::dashboard::get_dashboard_data(DashboardRequest{c.period, c.shift, {}}, clock_);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(DashboardTest, JsonHasTheTwelveKeysInOrder) {
    capture(text(kToday, 9));
    auto r = get("weekly");
    auto json = util::json::parse(reporting::dashboard::to_json(r));
    ASSERT_TRUE(json.ok());
    const std::string text = reporting::dashboard::to_json(r);
    std::vector<std::size_t> at;
    for (const char* k : {"\"labels\":", "\"work\":", "\"unrelated\":", "\"time_series\":", "\"logs\":",
                          "\"tracked_seconds\":", "\"active_seconds\":", "\"working_seconds\":",
                          "\"performance_rate\":", "\"focus_goal_percent\":", "\"daily_focus_goal_minutes\":",
                          "\"bot_risk_score\":"}) {
        at.push_back(text.find(k));
        EXPECT_NE(at.back(), std::string::npos) << k;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(json->size(), 12u);
    EXPECT_EQ(text.substr(0, 10), "{\"labels\":");
    EXPECT_NE(text.find("\"performance_rate\":0.0,\"focus_goal_percent\":0.0,"), std::string::npos);
}

}  // namespace
