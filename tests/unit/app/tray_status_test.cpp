// The tray's title, toggle text and icon on the fake shell's tray: the
// decision table, the times and percentage with their rounding, the
// 15-second caches, pushing only what changed, and nothing before the icon
// exists; today's buckets from the real database.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "app/shared_state.hpp"
#include "app/tray_menu.hpp"
#include "app/tray_status.hpp"
#include "platform/desktop.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "platform/fake/fake_shell.hpp"
#include "domain/periods.hpp"
#include "reporting/activity_series.hpp"
#include "settings/app_settings.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "support/test_support.hpp"
#include "util/sqlite.hpp"

namespace {

using app::tray::TimeSeriesBucket;
using app::tray::TrayImageKind;
using platform::InputEvent;
using settings::TrayTimeDisplay;

constexpr const char* kWarn = "\xE2\x9A\xA0\xEF\xB8\x8E";  // U+26A0 U+FE0E

TimeSeriesBucket bucket(double secs, double tracked, double active, double green, double red) {
    TimeSeriesBucket b;
    b.bucket_secs = static_cast<std::uint64_t>(secs);
    b.tracked_ratio = tracked;
    b.active_ratio = active;
    b.green_ratio = green;
    b.red_ratio = red;
    return b;
}

struct TrayFixture {
    platform::fake::FakeShell shell;
    std::shared_ptr<platform::desktop::Link> link = std::make_shared<platform::desktop::Link>();
    platform::desktop::AppHandle app{link};
    app::SharedState shared = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    std::shared_ptr<platform::fake::FakeInputMonitor> input = std::make_shared<platform::fake::FakeInputMonitor>();
    test::FakeClock clock;
    bool stalled = false;
    bool db_ready = true;
    std::vector<TimeSeriesBucket> series;
    int series_reads = 0;
    std::unique_ptr<app::tray::TrayStatusDisplay> display;

    explicit TrayFixture(bool build = true) {
        link->attach(&shell);
        input->set_all_idle(2);  // the user is active
        display = std::make_unique<app::tray::TrayStatusDisplay>(
            shared.tray, app::tray::TrayStatusDisplay::Sources{input, &clock, [this] { return stalled; },
                                                              [this](const util::time::ZonedTime&) {
                                                                  ++series_reads;
                                                                  return series;
                                                              },
                                                              [this] { return db_ready; }});
        if (build) {
            EXPECT_TRUE(app::tray::build_tray_icon(shell.fake_tray(), shared.tray, true, TrayTimeDisplay::FocusTime,
                                                   [](const std::string&) {})
                            .ok());
            display->mark_built();
        }
    }
    ~TrayFixture() { link->detach(); }

    platform::fake::FakeTrayIcon& icon() { return *shell.fake_tray().fake_icon("tarnwick-tray"); }
    std::string toggle() { return shell.fake_tray().item("tarnwick-tray", "toggle")->label(); }
    void show(TrayTimeDisplay d) {
        shared.tray.tray_time_display->set(d);
        tracking::reset_time_caches(shared.tray);
    }
    void update(bool tracking = true) { display->update(app, tracking); }
};

TEST(TrayStatus, TitleByDisplayAndWarning) {
    TrayFixture f;
    f.series = {bucket(7500, 1, 1, 1, 0)};  // 2h 5m, all of it focus
    f.shared.tray.daily_focus_goal_minutes->set(250);  // 7500 s of 15000 s
    struct Row {
        TrayTimeDisplay display;
        const char* plain;
        std::string warned;
    };
    const Row rows[] = {
        {TrayTimeDisplay::Off, "", kWarn},
        {TrayTimeDisplay::FocusTime, "2h 5m", std::string(kWarn) + " 2h 5m"},
        {TrayTimeDisplay::OnDeskTime, "2h 5m", std::string(kWarn) + " 2h 5m"},
        {TrayTimeDisplay::FocusGoalPct, "50%", std::string(kWarn) + " 50%"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(settings::tray_time_display_text(r.display)));
        f.show(r.display);
        f.shared.flags.screen_capture_blocked->store(false);
        f.update();
        EXPECT_EQ(f.icon().title(), r.plain);
        // Each cause of a warning alone.
        for (int cause = 0; cause < 3; ++cause) {
            f.shared.flags.screen_capture_blocked->store(cause == 0);
            f.shared.flags.llm_failed->store(cause == 1);
            f.stalled = cause == 2;
            f.update();
            EXPECT_EQ(f.icon().title(), r.warned) << cause;
        }
        f.shared.flags.screen_capture_blocked->store(false);
        f.shared.flags.llm_failed->store(false);
        f.stalled = false;
    }
}

TEST(TrayStatus, ToggleTextAndIconDecisionTable) {
    struct Row {
        bool warning, tracking, idle, off_task;
        const char* toggle;
        TrayImageKind icon;
    };
    using K = TrayImageKind;
    const Row rows[] = {
        {false, true, false, false, "Pause Tracking", K::Default},
        {false, true, false, true, "Pause Tracking", K::Unrelated},
        {false, true, true, false, "Pause Tracking", K::Paused},   // no input for 30 s: paused image
        {false, true, true, true, "Pause Tracking", K::Paused},
        {false, false, false, false, "Resume Tracking", K::Paused},
        {false, false, false, true, "Resume Tracking", K::Paused},
        {false, false, true, false, "Resume Tracking", K::Paused},
        {false, false, true, true, "Resume Tracking", K::Paused},
        {true, true, false, false, "Pause Tracking", K::Error},    // stalled while tracking
        {true, true, false, true, "Pause Tracking", K::Error},
        {true, true, true, false, "Pause Tracking", K::Error},
        {true, true, true, true, "Pause Tracking", K::Error},
        {true, false, false, false, "Resume Blocked", K::Error},   // blocked while off
        {true, false, false, true, "Resume Blocked", K::Error},
        {true, false, true, false, "Resume Blocked", K::Error},
        {true, false, true, true, "Resume Blocked", K::Error},
    };
    TrayFixture f;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.warning << r.tracking << r.idle << r.off_task);
        f.stalled = r.warning;
        f.input->set_all_idle(r.idle ? 30 : 29.9);
        f.shared.flags.off_task->store(r.off_task);
        f.update(r.tracking);
        EXPECT_EQ(f.toggle(), r.toggle);
        EXPECT_EQ(f.icon().image(), app::tray::tray_image(r.icon).name);
    }
}

TEST(TrayStatus, IdleIsTheLeastOfFiveTimesAndUndefinedCountsAsIdle) {
    platform::fake::FakeInputMonitor input;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    input.set_all_idle(100);
    input.set_idle(InputEvent::scroll_wheel, 3);
    EXPECT_EQ(app::tray::idle_seconds(input), 3.0);
    EXPECT_FALSE(app::tray::user_idle(input));
    EXPECT_EQ(app::tray::refresher_pause(input), std::chrono::seconds(1));
    input.set_idle(InputEvent::scroll_wheel, nan);  // passed over
    input.set_idle(InputEvent::right_mouse_down, 40);
    EXPECT_EQ(app::tray::idle_seconds(input), 40.0);
    EXPECT_TRUE(app::tray::user_idle(input));
    EXPECT_EQ(app::tray::refresher_pause(input), std::chrono::seconds(5));
    input.set_all_idle(nan);
    EXPECT_EQ(app::tray::idle_seconds(input), std::nullopt);
    EXPECT_TRUE(app::tray::user_idle(input));
    EXPECT_EQ(app::tray::refresher_pause(input), std::chrono::seconds(5));
}

TEST(TrayStatus, TimesFromTheBuckets) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<TimeSeriesBucket> none;
    EXPECT_EQ(app::tray::hours_minutes(app::tray::focus_seconds(none)), "0h 0m");
    EXPECT_EQ(app::tray::hours_minutes(app::tray::on_desk_seconds(none)), "0h 0m");
    EXPECT_EQ(app::tray::goal_percentage(0, 240), 0u);
    // Buckets without captures (green 1, red 0): focus time is on-desk time.
    const std::vector<TimeSeriesBucket> no_captures = {bucket(300, 1, 0.5, 1, 0), bucket(300, 0.5, 1, 1, 0)};
    EXPECT_EQ(app::tray::on_desk_seconds(no_captures), 300u);
    EXPECT_EQ(app::tray::focus_seconds(no_captures), 300u);
    // Three goal-related captures to one unrelated: 75 % of the active seconds.
    EXPECT_EQ(app::tray::focus_seconds(std::vector{bucket(300, 1, 1, 0.75, 0.25)}), 225u);
    EXPECT_EQ(app::tray::on_desk_seconds(std::vector{bucket(300, 1, 1, 0.75, 0.25)}), 300u);
    // Negative and undefined products count 0; so does a bucket without a share.
    const std::vector<TimeSeriesBucket> odd = {bucket(300, -1, 1, 1, 0),  bucket(300, 1, nan, 1, 0),
                                               bucket(300, 1, 1, nan, 0), bucket(300, 1, 1, 0, 0),
                                               bucket(300, 1, 1, 2, -1),  bucket(300, 0.1, 1, 1, 0)};
    EXPECT_EQ(app::tray::on_desk_seconds(odd), 3u * 300 + 30);
    EXPECT_EQ(app::tray::focus_seconds(odd), 300u + 30);  // the share of 2 / 1 is clamped to 1
    // The sum is rounded, halves away from zero.
    EXPECT_EQ(app::tray::on_desk_seconds(std::vector{bucket(1, 1, 0.25, 1, 0), bucket(1, 1, 0.25, 1, 0)}), 1u);
    EXPECT_EQ(app::tray::on_desk_seconds(std::vector{bucket(1, 1, 0.25, 1, 0)}), 0u);

    EXPECT_EQ(app::tray::hours_minutes(0), "0h 0m");
    EXPECT_EQ(app::tray::hours_minutes(7559), "2h 5m");
    EXPECT_EQ(app::tray::hours_minutes(36000 + 59), "10h 0m");

    EXPECT_EQ(app::tray::goal_percentage(3600, 0), 0u);          // goal 0 shows 0%
    EXPECT_EQ(app::tray::goal_percentage(10 * 240 * 60, 240), 999u);  // ten times the goal
    EXPECT_EQ(app::tray::goal_percentage(3, 2), 3u);              // 2.5 rounds away from zero
    EXPECT_EQ(app::tray::goal_percentage(1, 2), 1u);              // 0.83
    EXPECT_EQ(app::tray::goal_percentage(1'000'000, std::numeric_limits<std::uint64_t>::max()), 0u);  // saturates
    EXPECT_EQ(app::tray::goal_percentage(std::numeric_limits<std::uint64_t>::max(), 1), 999u);
}

TEST(TrayStatus, CachedTimesCountWhileAtMostFourteenWholeSecondsOld) {
    TrayFixture f;
    f.series = {bucket(3600, 1, 1, 1, 0)};
    f.update();
    EXPECT_EQ(f.icon().title(), "1h 0m");
    EXPECT_EQ(f.series_reads, 1);

    f.series = {bucket(7200, 1, 1, 1, 0)};
    f.clock.advance(std::chrono::milliseconds(14'999));
    f.update();
    EXPECT_EQ(f.icon().title(), "1h 0m");  // 14 whole seconds: still counts
    EXPECT_EQ(f.series_reads, 1);
    f.clock.advance(std::chrono::milliseconds(1));
    f.update();
    EXPECT_EQ(f.icon().title(), "2h 0m");  // 15 s: computed anew
    EXPECT_EQ(f.series_reads, 2);

    // Each display has its own cache; a change of display empties both.
    f.show(TrayTimeDisplay::OnDeskTime);
    f.update();
    EXPECT_EQ(f.series_reads, 3);
    f.series = {bucket(60, 1, 1, 1, 0)};
    f.show(TrayTimeDisplay::FocusTime);
    f.update();
    EXPECT_EQ(f.icon().title(), "0h 1m");
    EXPECT_EQ(f.series_reads, 4);

    // The percentage is never cached; Off reads nothing.
    f.show(TrayTimeDisplay::FocusGoalPct);
    f.update();
    f.update();
    EXPECT_EQ(f.series_reads, 6);
    f.show(TrayTimeDisplay::Off);
    f.update();
    EXPECT_EQ(f.series_reads, 6);

    // A cache whose lock is marked failed is still read and written.
    f.show(TrayTimeDisplay::FocusTime);
    f.shared.tray.focus_time_cache->mark_failed();
    f.update();
    f.update();
    EXPECT_EQ(f.series_reads, 7);
}

TEST(TrayStatus, WhileTheDatabaseIsCheckedAtStartTimesShowZeroAndAreNotKept) {
    TrayFixture f;
    f.series = {bucket(3600, 1, 1, 1, 0)};
    f.db_ready = false;
    f.update();
    EXPECT_EQ(f.icon().title(), "0h 0m");
    EXPECT_EQ(f.series_reads, 0);
    f.db_ready = true;
    f.update();  // at once, not 15 s later
    EXPECT_EQ(f.icon().title(), "1h 0m");
}

TEST(TrayStatus, FailedLocksFallBackToFocusTimeAndTheDefaultGoal) {
    TrayFixture f;
    f.series = {bucket(7200, 1, 1, 1, 0)};  // 2 h: half the default goal of 240 minutes
    f.shared.tray.tray_time_display->set(TrayTimeDisplay::Off);
    f.shared.tray.tray_time_display->mark_failed();
    f.update();
    EXPECT_EQ(f.icon().title(), "2h 0m");
    EXPECT_EQ(f.display->picture(true).title, "2h 0m");

    app::SharedState other = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    other.tray.tray_time_display->set(TrayTimeDisplay::FocusGoalPct);
    other.tray.daily_focus_goal_minutes->set(60);
    other.tray.daily_focus_goal_minutes->mark_failed();
    app::tray::TrayStatusDisplay pct(other.tray, {f.input, &f.clock, {}, [&](const auto&) { return f.series; }});
    EXPECT_EQ(pct.picture(true).title, "50%");

    // A failed toggle slot leaves the text as it is.
    f.shared.tray.toggle_item->mark_failed();
    f.update(false);
    EXPECT_EQ(f.toggle(), "Pause Tracking");
    EXPECT_EQ(f.icon().image(), "tray-paused");
}

TEST(TrayStatus, OnlyChangesReachTheTray) {
    TrayFixture f;
    f.series = {bucket(3600, 1, 1, 1, 0)};
    f.update();
    const int titles = f.icon().title_calls();
    const int icons = f.icon().icon_calls();
    const auto toggles = f.shell.fake_tray().item("tarnwick-tray", "toggle")->text_calls().size();
    for (int i = 0; i < 5; ++i) f.update();
    EXPECT_EQ(f.icon().title_calls(), titles);
    EXPECT_EQ(f.icon().icon_calls(), icons);
    EXPECT_EQ(f.shell.fake_tray().item("tarnwick-tray", "toggle")->text_calls().size(), toggles);

    f.shared.flags.off_task->store(true);
    f.update();
    EXPECT_EQ(f.icon().images().back(), "tray-unrelated");
    EXPECT_EQ(f.icon().titles(), std::vector<std::string>{"1h 0m"});
}

TEST(TrayStatus, FromAnotherThreadTheCallerWaitsForTheUiThread) {
    TrayFixture f;
    f.series = {bucket(3600, 1, 1, 1, 0)};
    std::atomic<bool> done{false};
    std::thread caller([&] {
        f.update(false);
        done = true;
    });
    EXPECT_TRUE(f.shell.pump_until([&] { return done.load(); }));
    caller.join();
    EXPECT_EQ(f.icon().title(), "1h 0m");
    EXPECT_EQ(f.toggle(), "Resume Tracking");
}

TEST(TrayStatus, NothingBeforeTheIconIsBuilt) {
    TrayFixture f(false);
    f.update();
    EXPECT_EQ(f.series_reads, 0);
    EXPECT_EQ(f.shell.fake_tray().fake_icon("tarnwick-tray"), nullptr);
    EXPECT_FALSE(f.display->built());
}

}  // namespace

// --- today's buckets from the real database ---

namespace {

struct TodayDb {
    test::TimeZone zone{"Europe/Berlin"};
    test::TempHome home;
    util::time::ZonedTime now =
        util::time::from_local_single({{2026, 3, 10}, 12, 0, 0, 0}).value();  // a Tuesday, 12:00

    TodayDb() {
        storage::db_health::reset_session_state();
        EXPECT_TRUE(storage::ensure_db_initialized().ok());
    }
    ~TodayDb() { storage::db_health::release_idle_connection(); }

    static std::string at(unsigned h, unsigned m, unsigned s = 0) {
        return util::time::to_rfc3339(util::time::from_local_single({{2026, 3, 10}, h, m, s, 0}).value());
    }
    void capture(const std::string& ts, const std::string& category, std::int64_t score) {
        auto db = storage::db_health::open_connection(*storage::db_path());
        storage::capture_repo::CaptureClassification c;
        c.timestamp = ts;
        c.llm_category = category;
        c.relevance_score = score;
        ASSERT_TRUE(storage::capture_repo::insert(db, c).ok());
    }
    void activity(const std::string& start, std::int64_t tracked, std::int64_t active) {
        auto db = storage::db_health::open_connection(*storage::db_path());
        storage::activity_repo::ActivityBucketRow row;
        row.bucket_start = start;
        row.tracked_seconds = tracked;
        row.active_seconds = active;
        row.updated_at = start;
        ASSERT_TRUE(storage::activity_repo::upsert_bucket(db, row).ok());
    }
};

TEST(TrayToday, NoActivityGivesADayOfEmptyBuckets) {
    TodayDb t;
    const auto series = app::tray::today_activity_time_series(t.now);
    ASSERT_EQ(series.size(), 288u);
    EXPECT_EQ(series.front().bucket_secs, 300u);
    EXPECT_EQ(series.front().label, "03-10 00:00");
    EXPECT_EQ(app::tray::working_seconds_today(t.now), 0u);
    EXPECT_EQ(app::tray::on_desk_seconds(series), 0u);
}

TEST(TrayToday, ActivityAndCapturesOfTodayOnly) {
    TodayDb t;
    // 10:00: fully active, three goal-related captures to one unrelated.
    t.activity(TodayDb::at(10, 0), 300, 300);
    for (int i = 0; i < 3; ++i) t.capture(TodayDb::at(10, 1, static_cast<unsigned>(i)), "relevant", 90);
    t.capture(TodayDb::at(10, 2), "not_relevant", 10);
    // 11:00: half active, no captures: counts as focus.
    t.activity(TodayDb::at(11, 0), 300, 150);
    // Yesterday and tomorrow count nothing.
    t.activity("2026-03-09T23:55:00+01:00", 300, 300);
    t.activity("2026-03-11T00:00:00+01:00", 300, 300);
    t.capture("2026-03-09T23:59:00+01:00", "relevant", 90);

    const auto series = app::tray::today_activity_time_series(t.now);
    ASSERT_EQ(series.size(), 288u);
    EXPECT_DOUBLE_EQ(series[120].red_ratio, 0.25);
    EXPECT_EQ(app::tray::on_desk_seconds(series), 450u);
    EXPECT_EQ(app::tray::working_seconds_today(t.now), 225u + 150u);

    // A failing read gives the empty list.
    {
        auto db = storage::db_health::open_connection(*storage::db_path());
        db.exec("DROP TABLE capture_classifications;");
    }
    EXPECT_TRUE(app::tray::today_activity_time_series(t.now).empty());
    EXPECT_EQ(app::tray::working_seconds_today(t.now), 0u);
}

}  // namespace

namespace {

// Today's buckets read whole: every capture and activity row of the day.
std::vector<TimeSeriesBucket> full_read(const util::time::ZonedTime& now) {
    auto db = storage::db_health::open_connection(*storage::db_path());
    const auto range = domain::periods::period_range("daily", now.date(), now);
    const auto texts = domain::periods::to_texts(*range);
    const auto captures = storage::capture_repo::range_classifications(db, texts.start, texts.end);
    const auto buckets = storage::activity_repo::range_query(db, texts.start, texts.end);
    if (!captures || !buckets) return {};
    return reporting::activity_series::build_activity_time_series(range->start, range->end, 300, now, 0, *captures,
                                                                  *buckets);
}

TEST(TrayToday, AKeepingReaderGivesTheFiguresOfAFullReadAcrossAppendsRewritesAndADayChange) {
    TodayDb t;
    app::tray::TodaySeriesReader reader;
    const auto next_day = util::time::from_local_single({{2026, 3, 11}, 0, 0, 30, 0}).value();
    struct Step {
        const char* what;
        std::function<void()> change;
        util::time::ZonedTime now;
    };
    const std::vector<Step> steps = {
        {"an empty day", [] {}, t.now},
        {"captures and a bucket",
         [&] {
             t.activity(TodayDb::at(10, 0), 300, 200);
             t.capture(TodayDb::at(10, 1), "relevant", 90);
             t.capture(TodayDb::at(10, 2), "not_relevant", 10);
         },
         t.now},
        {"nothing new", [] {}, t.now},
        {"the open bucket rewritten, a capture into it",
         [&] {
             t.activity(TodayDb::at(10, 0), 300, 290);
             t.capture(TodayDb::at(10, 3), "not_relevant", 5);
         },
         t.now},
        {"a late capture of the morning (a deferred classification)",
         [&] { t.capture(TodayDb::at(8, 30), "not_relevant", 0); }, t.now},
        {"captures of other days and one without a readable time",
         [&] {
             t.capture("2026-03-09T23:59:00+01:00", "relevant", 90);
             t.capture("2026-03-11T00:00:10+01:00", "not_relevant", 10);
             t.capture("2026-03-10T99:00:00+01:00", "not_relevant", 10);
         },
         t.now},
        {"a bucket of the hour before", [&] { t.activity(TodayDb::at(9, 0), 120, 120); }, t.now},
        {"the next day", [&] { t.activity("2026-03-11T00:00:00+01:00", 60, 60); }, next_day},
        {"a capture of the new day", [&] { t.capture("2026-03-11T00:00:20+01:00", "relevant", 80); }, next_day},
    };
    for (const auto& step : steps) {
        step.change();
        const auto expected = full_read(step.now);
        ASSERT_EQ(expected.size(), 288u) << step.what;
        EXPECT_EQ(reader.read(step.now), expected) << step.what;
    }
    // The figures moved: the steps were seen, not a day of zeros.
    EXPECT_GT(app::tray::on_desk_seconds(full_read(t.now)), 0u);
    EXPECT_GT(app::tray::focus_seconds(full_read(next_day)), 0u);
}

TEST(TrayToday, AKeepingReaderReadsAFreshFileAnewAndGivesNothingWhileAReadFails) {
    TodayDb t;
    app::tray::TodaySeriesReader reader;
    for (int i = 0; i < 5; ++i) t.capture(TodayDb::at(10, 1, static_cast<unsigned>(i)), "not_relevant", 10);
    t.activity(TodayDb::at(10, 0), 300, 300);
    EXPECT_EQ(reader.read(t.now), full_read(t.now));

    // The file moved aside (a quarantine): the fresh one's few rows are read.
    storage::db_health::release_idle_connection();
    ASSERT_TRUE(storage::db_health::repair_if_corrupted(*storage::db_path(), "test"));
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    t.capture(TodayDb::at(11, 1), "relevant", 90);
    t.activity(TodayDb::at(11, 0), 300, 300);
    const auto fresh = full_read(t.now);
    EXPECT_EQ(reader.read(t.now), fresh);
    EXPECT_EQ(app::tray::focus_seconds(fresh), 300u);

    // A read that fails gives nothing, as the full read does, and the next
    // good read is whole again.
    {
        auto db = storage::db_health::open_connection(*storage::db_path());
        db.exec("INSERT INTO capture_classifications (timestamp, llm_category, relevance_score) "
                "VALUES ('" + TodayDb::at(11, 2) + "', 'not_relevant', NULL);");
    }
    EXPECT_TRUE(full_read(t.now).empty());
    EXPECT_TRUE(reader.read(t.now).empty());
    {
        auto db = storage::db_health::open_connection(*storage::db_path());
        db.exec("UPDATE capture_classifications SET relevance_score = 10 WHERE relevance_score IS NULL;");
    }
    const auto mended = full_read(t.now);
    EXPECT_EQ(app::tray::focus_seconds(mended), 150u) << "one capture of two unrelated";
    EXPECT_EQ(reader.read(t.now), mended);
}

TEST(TrayToday, AKeepingReaderGivesTheFiguresOfAFullReadAfterTodaysCapturesAreChangedFromOutside) {
    // The day before the change, by capture id: 10:00 bucket 1 and 3 (on
    // task), 10:05 bucket 4 (unrelated) and 5 ("unclear" 60, on task), 11:00
    // bucket 6 (on task) and 8 (unrelated); 7 is of the day before, and 2 was
    // removed earlier, which leaves its id free. A snapshot of the table was
    // taken after capture 5.
    const auto at = [](unsigned h, unsigned m) { return "'" + TodayDb::at(h, m) + "'"; };
    const std::string restore = "DELETE FROM capture_classifications; "
                                "INSERT INTO capture_classifications SELECT * FROM snap.capture_classifications;";
    struct Case {
        const char* what;
        std::string sql;  // run on a connection of its own, with the snapshot attached as "snap"
    };
    const std::vector<Case> cases = {
        {"a category changed", "UPDATE capture_classifications SET llm_category = 'distracted' WHERE id = 1"},
        {"a relevance score changed", "UPDATE capture_classifications SET relevance_score = 20 WHERE id = 5"},
        {"a time moved within the day",
         "UPDATE capture_classifications SET timestamp = " + at(11, 3) + " WHERE id = 4"},
        {"a time moved out of the day",
         "UPDATE capture_classifications SET timestamp = '2026-03-11T08:00:00+01:00' WHERE id = 4"},
        {"a capture deleted", "DELETE FROM capture_classifications WHERE id = 4"},
        {"a capture inserted below the greatest id",
         "INSERT INTO capture_classifications (id, timestamp, llm_category, relevance_score) VALUES (2, " +
             at(10, 3) + ", 'not_relevant', 5)"},
        {"a category set to NULL", "UPDATE capture_classifications SET llm_category = NULL WHERE id = 6"},
        {"an older copy restored, then captured until the greatest id is reached again",
         restore + "INSERT INTO capture_classifications (timestamp, llm_category, relevance_score) VALUES (" +
             at(11, 5) + ", 'relevant', 90), (" + at(11, 6) + ", 'relevant', 90), (" + at(11, 7) +
             ", 'relevant', 90)"},
        {"an older copy restored, with a lower greatest id", restore},
    };
    for (const auto& c : cases) {
        TodayDb t;
        for (const auto& bucket : {TodayDb::at(10, 0), TodayDb::at(10, 5), TodayDb::at(11, 0)}) {
            t.activity(bucket, 300, 300);
        }
        t.capture(TodayDb::at(10, 1), "relevant", 90);
        t.capture("2026-03-09T23:59:00+01:00", "relevant", 90);
        t.capture(TodayDb::at(10, 2), "relevant", 80);
        t.capture(TodayDb::at(10, 6), "not_relevant", 10);
        t.capture(TodayDb::at(10, 7), "unclear", 60);
        const auto snapshot = t.home / "snapshot.db";
        {
            auto raw = util::sqlite::Connection::open(*storage::db_path());
            raw.exec("DELETE FROM capture_classifications WHERE id = 2");
            raw.exec("VACUUM INTO '" + snapshot.string() + "'");
        }
        t.capture(TodayDb::at(11, 1), "relevant", 90);
        t.capture("2026-03-09T23:58:00+01:00", "relevant", 90);
        t.capture(TodayDb::at(11, 2), "not_relevant", 20);

        app::tray::TodaySeriesReader reader;
        const auto before = reader.read(t.now);
        ASSERT_EQ(before, full_read(t.now)) << c.what;
        ASSERT_EQ(app::tray::focus_seconds(before), 600u) << c.what;
        {
            auto raw = util::sqlite::Connection::open(*storage::db_path());
            raw.exec("ATTACH '" + snapshot.string() + "' AS snap");
            raw.exec(c.sql);
            raw.exec("DETACH snap");
        }
        const auto expected = full_read(t.now);
        EXPECT_TRUE(expected != before) << c.what << ": the change moves the figures";
        const auto kept = reader.read(t.now);
        EXPECT_TRUE(kept == expected) << c.what;
        EXPECT_EQ(app::tray::focus_seconds(kept), app::tray::working_seconds_today(t.now)) << c.what;
        // Read again with nothing new, and after one more capture.
        EXPECT_TRUE(reader.read(t.now) == expected) << c.what << ": again";
        t.capture(TodayDb::at(11, 8), "not_relevant", 10);
        EXPECT_TRUE(reader.read(t.now) == full_read(t.now)) << c.what << ": after one more capture";
    }
}

}  // namespace
