// The set-up step and the tray menu's choices on the fake shell, with the
// program's own hooks, a test home with the real database, and recording
// stand-ins for "osascript" and "open": the start with and without Screen
// Recording access, the toggle's rules, the display choices and quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/hooks.hpp"
#include "app/setup_step.hpp"
#include "app/tray_menu.hpp"
#include "app/tray_status.hpp"
#include "capture/permissions.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "platform/fake/fake_shell.hpp"
#include "storage/activity_repo.hpp"
#include "support/stand_in_tools.hpp"
#include "tracking/llm_failure.hpp"
#include "tracking/tracking_sessions.hpp"
#include "unit/tracking/tracking_test_support.hpp"

namespace {

using platform::fake::describe_menu;
using settings::TrayTimeDisplay;
using tracking_test::HomeWithDatabase;
using Session = HomeWithDatabase::Session;

constexpr const char* kWarn = "\xE2\x9A\xA0\xEF\xB8\x8E";

struct TrayApp {
    HomeWithDatabase home;
    test::StandInTools tools;
    tracking_test::CollectorMarks marks;
    platform::fake::FakeShell shell;
    platform::fake::FakeWindow& window = shell.add_window("main");
    tracking_test::EventLog events;
    platform::desktop::AppHandle app = events.handle();
    std::shared_ptr<platform::fake::FakeScreenAccess> access = std::make_shared<platform::fake::FakeScreenAccess>();
    std::shared_ptr<platform::fake::FakeInputMonitor> input = std::make_shared<platform::fake::FakeInputMonitor>();
    test::FakeClock clock;
    settings::AppSettings settings;
    app::SharedState shared;

    explicit TrayApp(settings::AppSettings start = {}) : settings(std::move(start)) {
        tools.add("osascript");
        tools.add("open");
        permissions::reset_screen_recording_request_for_tests();
        events.link->attach(&shell);
        input->set_all_idle(1);
        shared = app::build_shared_state(settings, settings::AiSettings{});
        shared.permission_notifier = std::make_shared<permissions::ScreenCapturePermissionNotifier>(access);
        app::install_hooks(shared);
        // The program's tray display, reading this test's input and clock.
        shared.tray_display = std::make_shared<app::tray::TrayStatusDisplay>(
            shared.tray, app::tray::TrayStatusDisplay::Sources{input, &clock});
        shared.hooks->update_tray_status_visual = [display = shared.tray_display](const platform::desktop::AppHandle& a,
                                                                                  bool t) { display->update(a, t); };
        // An earlier start-up opened its session.
        home.add_session("2026-03-10T09:00:00+01:00", std::nullopt, "startup_restore");
    }
    ~TrayApp() { events.link->detach(); }

    util::Status setup() {
        return app::setup::run_setup_step(app, shared, settings,
                                          app::setup::SetupServices{access, input, &clock, /*start_threads=*/false});
    }
    platform::fake::FakeTrayIcon& icon() { return *shell.fake_tray().fake_icon("tarnwick-tray"); }
    std::string menu() { return describe_menu(*icon().menu()); }
    std::string toggle() { return shell.fake_tray().item("tarnwick-tray", "toggle")->label(); }
    bool click(const std::string& id) { return shell.fake_tray().click("tarnwick-tray", id); }

    // The names of the events sent since the last look.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& e : events.take()) names.push_back(e.substr(0, e.find(' ')));
        return names;
    }
    // The alerts shown: the titles of the recorded "osascript" scripts, waited for.
    std::vector<std::string> alerts(std::size_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::vector<std::string>> calls;
        for (;;) {
            try {
                calls = tools.calls("osascript");
            } catch (const std::exception&) {
                calls.clear();  // a stand-in is writing its record
            }
            if (calls.size() >= expected || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<std::string> titles;
        for (const auto& argv : calls) {
            const std::string script = argv.size() == 2 ? argv[1] : "";
            for (const char* title : {"Screen Recording Required", "Tracking Stopped — Settings Required",
                                      "AI Classification Failed"}) {
                if (script.find(std::string("\"") + title + "\"") != std::string::npos) titles.emplace_back(title);
            }
        }
        return titles;
    }
};

// --- the set-up step ---

TEST(TraySetup, WithAccessBuildsTheTrayAndPaintsItWithoutEventsOrAlerts) {
    TrayApp t;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(t.setup().ok());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(t.menu(), "Pause Tracking|Dashboard|Show time[None|*Focus time|On desk time|Focus goal percentage]|Quit");
    EXPECT_EQ(t.icon().title(), "0h 0m");  // the first paint
    EXPECT_EQ(t.icon().image(), "tray-default");
    EXPECT_TRUE(t.event_names().empty());
    EXPECT_EQ(t.access->requests.load(), 0);
    EXPECT_TRUE(t.shared.flags.tracking->load());
    EXPECT_EQ(t.home.sessions().back().ended_at, std::nullopt);
    EXPECT_EQ(t.window.calls(), (std::vector<std::string>{"set_size 1280x840"}));
    EXPECT_TRUE(t.window.has_handler());
    // Both notifiers have the handle.
    EXPECT_TRUE(t.shared.permission_notifier->app_handle().has_value());
    EXPECT_EQ(out.find("[Tarnwick] Orvel started. Interval=15s\n[Tarnwick] DB → Some(\""), 0u) << out;
    EXPECT_NE(out.find("\n[Tarnwick] Goal → Focused work and study\n"), std::string::npos) << out;
    EXPECT_TRUE(t.alerts(0).empty());
}

TEST(TraySetup, WithoutAccessAsksOnceBlocksPausesAndShowsResumeBlocked) {
    TrayApp t;
    t.access->granted = false;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(t.setup().ok());
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(t.access->requests.load(), 1);
    EXPECT_EQ(t.event_names(),
              (std::vector<std::string>{"screen-capture-permission-changed", "tracking-status-changed"}));
    EXPECT_TRUE(t.shared.flags.screen_capture_blocked->load());
    EXPECT_TRUE(t.shared.flags.paused_by_capture->load());
    EXPECT_FALSE(t.shared.flags.tracking->load());
    // The session of the start is closed again.
    const auto sessions = t.home.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_NE(sessions[0].ended_at, std::nullopt);
    EXPECT_EQ(t.alerts(1), std::vector<std::string>{"Screen Recording Required"});
    // Built with "Resume Tracking", painted at once as blocked.
    EXPECT_EQ(t.shell.fake_tray().item("tarnwick-tray", "toggle")->text_calls(),
              std::vector<std::string>{"Resume Blocked"});
    EXPECT_EQ(t.toggle(), "Resume Blocked");
    EXPECT_EQ(t.icon().title(), std::string(kWarn) + " 0h 0m");
    EXPECT_EQ(t.icon().image(), "tray-error");

    // A second set-up in the same process does not ask the system again.
    TrayApp again;
    again.access->granted = false;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(again.setup().ok());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again.access->requests.load(), 1);  // reset by the fixture: asked once here too
    EXPECT_EQ(again.alerts(1).size(), 1u);          // its alert is done before the test ends
}

TEST(TraySetup, StartsWithTheSavedDisplayAndTheClampedInterval) {
    settings::AppSettings settings;
    settings.tray_time_display = "on_desk_time";
    settings.interval_secs = 2;
    settings.window_width = 100;
    settings.window_height = 5000;
    TrayApp t(settings);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(t.setup().ok());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.menu(), "Pause Tracking|Dashboard|Show time[None|Focus time|*On desk time|Focus goal percentage]|Quit");
    EXPECT_NE(out.find("Interval=5s\n"), std::string::npos) << out;
    EXPECT_EQ(t.window.calls(), (std::vector<std::string>{"set_size 640x4096"}));
}

TEST(TraySetup, ATrayThatCannotBeBuiltEndsTheStep) {
    TrayApp t;
    t.shell.fake_tray().fail("icon");
    testing::internal::CaptureStdout();
    auto status = t.setup();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("cannot build the icon"), std::string::npos);
    EXPECT_TRUE(out.empty()) << out;  // nothing after the failure ran
    EXPECT_FALSE(t.window.has_handler());
}

// --- the menu ---

struct MenuApp : TrayApp {
    MenuApp() {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(setup().ok());
        testing::internal::GetCapturedStdout();
        events.take();
    }
    // Clicks and gives what was printed.
    std::string choose(const std::string& id) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(click(id)) << id;
        return testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> sources() {
        std::vector<std::string> out;
        for (const auto& s : home.sessions()) out.push_back(s.source + (s.ended_at ? " closed" : " open"));
        return out;
    }
};

TEST(TrayMenuChoice, PauseAndResumeWriteSessionsAndTellThePage) {
    MenuApp m;
    EXPECT_EQ(m.choose("toggle"), "[Tray] Tracking: false\n");
    EXPECT_FALSE(m.shared.flags.tracking->load());
    EXPECT_EQ(m.event_names(), std::vector<std::string>{"tracking-status-changed"});
    EXPECT_EQ(m.sources(), (std::vector<std::string>{"startup_restore closed"}));
    EXPECT_EQ(m.toggle(), "Resume Tracking");
    EXPECT_EQ(m.icon().image(), "tray-paused");

    EXPECT_EQ(m.choose("toggle"), "[Tray] Tracking: true\n");
    EXPECT_TRUE(m.shared.flags.tracking->load());
    EXPECT_EQ(m.event_names(), std::vector<std::string>{"tracking-status-changed"});
    EXPECT_EQ(m.sources(), (std::vector<std::string>{"startup_restore closed", "tray_toggle open"}));
    EXPECT_EQ(m.toggle(), "Pause Tracking");
    EXPECT_TRUE(m.alerts(0).empty());
}

TEST(TrayMenuChoice, RefusedResumesAlertByCauseAndChangeNothing) {
    struct Case {
        const char* name;
        bool blocked, settings_error, transient, llm_failed, llm_transient, access;
        const char* alert;  // null: none
        const char* reason_start;
    };
    const Case cases[] = {
        {"capture blocked, transient", true, true, true, false, false, true, nullptr, "Screen capture was briefly"},
        {"capture blocked, settings", true, true, false, true, false, true, "Tracking Stopped — Settings Required",
         "Screen capture failed."},
        {"capture blocked", true, false, false, false, false, true, "Screen Recording Required", "Pellmarsh needs"},
        {"AI answered empty", false, false, false, true, false, true, "AI Classification Failed",
         "Pellmarsh received an empty"},
        {"no access", false, false, false, false, false, false, "Screen Recording Required", "Pellmarsh needs"},
    };
    std::vector<std::string> expected_alerts;
    MenuApp m;
    ASSERT_EQ(m.choose("toggle"), "[Tray] Tracking: false\n");
    m.events.take();
    const auto sessions = m.home.sessions();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = m.shared.flags;
        f.screen_capture_blocked->store(c.blocked);
        f.capture_settings_error->store(c.settings_error);
        f.capture_transient->store(c.transient);
        f.llm_failed->store(c.llm_failed);
        f.llm_transient->store(c.llm_transient);
        m.access->granted = c.access;

        EXPECT_EQ(m.choose("toggle"), "");  // nothing printed
        EXPECT_FALSE(f.tracking->load());
        EXPECT_EQ(f.screen_capture_blocked->load(), c.blocked);
        EXPECT_EQ(f.llm_failed->load(), c.llm_failed);
        const auto sent = m.events.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].rfind("tracking-status-changed {\"is_tracking\":false,\"resume_blocked\":true,", 0), 0u)
            << sent[0];
        EXPECT_NE(sent[0].find(std::string("\"resume_blocked_reason\":\"") + c.reason_start), std::string::npos)
            << sent[0];
        EXPECT_EQ(m.home.sessions(), sessions);
        EXPECT_EQ(m.toggle(), c.blocked || (c.llm_failed && !c.llm_transient) ? "Resume Blocked" : "Resume Tracking");
        // Each alert runs on a thread of its own: wait for it before the next case.
        if (c.alert) expected_alerts.emplace_back(c.alert);
        EXPECT_EQ(m.alerts(expected_alerts.size()), expected_alerts);
    }
}

TEST(TrayMenuChoice, ResumeAfterATransientAiFailureClearsItAndResumesThroughRecovery) {
    MenuApp m;
    auto& f = m.shared.flags;
    // An unreachable provider paused tracking and closed the session.
    tracking::handle_llm_classification_failure(m.app, f.tracking, m.shared.tray, *m.shared.llm_notifier,
                                                /*transient=*/true,
                                                tracking::TrackingServices{*m.shared.hooks, *m.access, m.clock});
    ASSERT_FALSE(f.tracking->load());
    ASSERT_TRUE(f.paused_by_llm->load());
    m.events.take();

    EXPECT_EQ(m.choose("toggle"), "[Tray] Tracking: true\n");
    EXPECT_TRUE(f.tracking->load());
    EXPECT_FALSE(f.llm_failed->load());
    EXPECT_FALSE(f.paused_by_llm->load());
    // The recovery opened its session; the toggle's open found it open.
    EXPECT_EQ(m.sources(), (std::vector<std::string>{"startup_restore closed", "llm_recovery open"}));
    const auto names = m.event_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "llm-classification-recovered"), names.end());
    EXPECT_EQ(names.back(), "tracking-status-changed");
    EXPECT_TRUE(m.alerts(0).empty());
}

TEST(TrayMenuChoice, ADisplayChoiceIsSavedCheckedAndShownAtOnce) {
    MenuApp m;
    m.home.add_session("2026-03-10T08:00:00+01:00", "2026-03-10T08:00:01+01:00", "old");  // no effect on times
    m.choose("tray_time_goal");
    EXPECT_EQ(test::read_text(m.home.db().parent_path().parent_path() / ".tarnwick_app_settings.json"),
              "{\n"
              "  \"goal\": \"Focused work and study\",\n"
              "  \"interval_secs\": 15,\n"
              "  \"cache_ttl_minutes\": 15,\n"
              "  \"tray_show_working_time\": false,\n"
              "  \"tray_time_display\": \"focus_goal_pct\",\n"
              "  \"window_width\": null,\n"
              "  \"window_height\": null,\n"
              "  \"daily_focus_goal_minutes\": 240,\n"
              "  \"store_screenshots\": true,\n"
              "  \"report_language\": \"auto\",\n"
              "  \"include_focus_rate\": false\n"
              "}");
    EXPECT_EQ(m.menu(), "Pause Tracking|Dashboard|Show time[None|Focus time|On desk time|*Focus goal percentage]|Quit");
    EXPECT_EQ(m.shared.tray.tray_time_display->get(), TrayTimeDisplay::FocusGoalPct);
    EXPECT_EQ(m.icon().title(), "0%");

    m.choose("tray_time_focus");
    const auto saved = settings::load_app_settings();
    EXPECT_EQ(saved.tray_time_display, "focus_time");
    EXPECT_TRUE(saved.tray_show_working_time);
    EXPECT_EQ(m.icon().title(), "0h 0m");

    // Choosing the checked item again: the native click clears its mark, the
    // handler puts it back; exactly that item stays checked.
    m.choose("tray_time_focus");
    EXPECT_EQ(m.menu(), "Pause Tracking|Dashboard|Show time[None|*Focus time|On desk time|Focus goal percentage]|Quit");
    m.choose("tray_time_none");
    EXPECT_EQ(m.icon().title(), "");
    EXPECT_EQ(settings::load_app_settings().tray_time_display, "none");
    EXPECT_TRUE(m.event_names().empty());
}

// The window size and the tray display are stored by reading the settings
// file and writing it back: a file that is there but does not read as
// settings is left as it is, with one line, rather than replaced by the
// defaults; without a file the defaults are the start.
TEST(TrayMenuChoice, StoringASizeOrADisplayLeavesAFileThatDoesNotReadAsItIs) {
    struct Writer {
        const char* name;
        std::function<void(MenuApp&)> store;
    };
    const Writer writers[] = {
        {"window size",
         [](MenuApp& m) { m.window.fire(platform::WindowEvent{platform::WindowEvent::Kind::Resized, 900, 700}); }},
        {"tray display", [](MenuApp& m) { m.choose("tray_time_goal"); }},
    };
    const std::string text = "{\"goal\":\"Thesis\",\"interval_secs\":30,\"daily_focus_goal_minutes\":300,}";
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        MenuApp m;
        m.window.fire(platform::WindowEvent{platform::WindowEvent::Kind::Resized, 1280, 840});  // the start size
        const auto file = m.home.db().parent_path().parent_path() / ".tarnwick_app_settings.json";
        test::write_text(file, text);

        testing::internal::CaptureStderr();
        w.store(m);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(test::read_text(file), text);
        EXPECT_EQ(err.rfind("[Tarnwick] Settings not stored: \"" + file.string() + "\" could not be read (", 0), 0u)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

        std::filesystem::remove(file);
        w.store(m);
        EXPECT_NE(settings::load_app_settings().window_width.has_value(), std::string(w.name) == "tray display");
        EXPECT_EQ(settings::load_app_settings().goal, "Focused work and study");
    }
}

TEST(TrayMenuChoice, TwoDisplayChangesWithinFifteenSecondsBothComputeAfresh) {
    MenuApp m;
    // An hour of activity arrives after the first paint cached 0h 0m.
    {
        auto db = storage::db_health::open_connection(m.home.db());
        for (unsigned minute = 0; minute < 60; minute += 5) {
            storage::activity_repo::ActivityBucketRow row;
            row.bucket_start = util::time::to_rfc3339(
                util::time::from_local_single({util::time::now_local(m.clock).date(), 0, minute, 0, 0}).value());
            row.tracked_seconds = 300;
            row.active_seconds = 300;
            row.updated_at = row.bucket_start;
            ASSERT_TRUE(storage::activity_repo::upsert_bucket(db, row).ok());
        }
    }
    m.choose("tray_time_desk");
    EXPECT_EQ(m.icon().title(), "1h 0m");
    m.choose("tray_time_focus");
    EXPECT_EQ(m.icon().title(), "1h 0m");
}

TEST(TrayMenuChoice, APageSaveMovesTheCheckAndRedrawsTheTitle) {
    MenuApp m;
    m.choose("tray_time_none");
    ASSERT_EQ(m.icon().title(), "");
    app::dispatcher::CommandThread commands;
    app::dispatcher::TaskRunner tasks;
    app::dispatcher::Dispatcher dispatcher(
        app::dispatcher::command_table(),
        app::dispatcher::Context{m.app, app::dispatcher::managed_values(m.shared), nullptr}, commands, tasks);
    std::atomic<bool> answered{false};
    ASSERT_TRUE(dispatcher.handle(
        "save_app_settings",
        util::json::parse(R"({"payload":{"goal":"G","interval_secs":20,"tray_time_display":"focus_goal_pct"}})").value(),
        [&](app::dispatcher::Answer a) {
            EXPECT_TRUE(a.ok());
            answered = true;
        }));
    ASSERT_TRUE(m.shell.pump_until([&] { return answered.load(); }));
    EXPECT_EQ(m.menu(), "Pause Tracking|Dashboard|Show time[None|Focus time|On desk time|*Focus goal percentage]|Quit");
    EXPECT_EQ(m.icon().title(), "0%");
}

TEST(TrayMenuChoice, DashboardShowsTheWindowAndQuitEndsTheLoopLeavingTheSessionOpen) {
    MenuApp m;
    m.window.clear_calls();
    m.choose("dashboard");
    EXPECT_EQ(m.window.calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_EQ(m.shell.quit_code(), std::nullopt);
    m.choose("quit");
    EXPECT_EQ(m.shell.quit_code(), 0);
    EXPECT_EQ(m.sources(), (std::vector<std::string>{"startup_restore open"}));
    // An unknown id does nothing.
    app::tray::handle_menu_event(m.app, "unknown", {m.shared.flags.tracking, m.shared.tray, m.shared.hooks, m.access});
    EXPECT_TRUE(m.event_names().empty());
}

}  // namespace
