// Input snapshots and the per-window record.
#include <gtest/gtest.h>

#include "app/window_activity.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "storage/window_activity_repo.hpp"
#include "tracking_test_support.hpp"

namespace {

using platform::InputEvent;
using platform::MouseButton;
using storage::window_activity_repo::WindowActivityRow;

TEST(CollectInputTelemetry, MovementIsMeasuredFromTheCallersPreviousSnapshot) {
    platform::fake::FakeInputMonitor monitor;
    monitor.set_position({100, 200});
    app::TelemetryPosition position;
    auto first = app::collect_input_telemetry(position, monitor);
    EXPECT_EQ(first.mouse_dx, 0);
    EXPECT_EQ(first.mouse_dy, 0);
    EXPECT_EQ(first.mouse_distance, 0);
    ASSERT_TRUE(position.has_value());

    monitor.set_position({103, 196});
    auto second = app::collect_input_telemetry(position, monitor);
    EXPECT_EQ(second.mouse_dx, 3);
    EXPECT_EQ(second.mouse_dy, -4);
    EXPECT_EQ(second.mouse_distance, 5);

    // Another caller's position is its own.
    app::TelemetryPosition other{platform::PointerPosition{0, 0}};
    EXPECT_NEAR(app::collect_input_telemetry(other, monitor).mouse_distance, std::hypot(103.0, 196.0), 1e-9);
}

TEST(CollectInputTelemetry, IdleTimesAndClickActivity) {
    struct Case {
        const char* name;
        double key, moved, left, right, scroll;
        bool left_held, right_held;
        double mouse_idle;
        bool click;
    };
    const Case cases[] = {
        {"scrolling alone leaves the mouse idle", 40, 50, 60, 70, 0.1, false, false, 50, false},
        {"a left click 1.1 s ago", 40, 50, 1.1, 70, 99, false, false, 1.1, true},
        {"a right click 1.3 s ago", 40, 50, 99, 1.3, 99, false, false, 1.3, false},
        {"a button held for a minute", 40, 60, 60, 99, 99, true, false, 60, true},
        {"the right button held", 40, 60, 99, 99, 99, false, true, 60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeInputMonitor monitor;
        monitor.set_idle(InputEvent::key_down, c.key);
        monitor.set_idle(InputEvent::mouse_moved, c.moved);
        monitor.set_idle(InputEvent::left_mouse_down, c.left);
        monitor.set_idle(InputEvent::right_mouse_down, c.right);
        monitor.set_idle(InputEvent::scroll_wheel, c.scroll);
        monitor.set_button(MouseButton::left, c.left_held);
        monitor.set_button(MouseButton::right, c.right_held);
        app::TelemetryPosition position;
        const auto t = app::collect_input_telemetry(position, monitor);
        EXPECT_EQ(t.keyboard_idle_secs, c.key);
        EXPECT_EQ(t.mouse_idle_secs, c.mouse_idle);
        EXPECT_EQ(t.click_activity, c.click);
    }
}

class WindowRecord : public ::testing::Test {
protected:
    std::vector<WindowActivityRow> rows() {
        auto db = home.connect();
        auto read = storage::window_activity_repo::query_range(db, "0", "9", 100);
        EXPECT_TRUE(read.ok());
        auto out = read.value_or({});
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.app < b.app; });
        return out;
    }
    app::WindowActivityServices services() {
        return app::WindowActivityServices{clock, [this](std::string_view app, std::string_view) {
                                               return app == "Google Chrome" ? url : std::nullopt;
                                           }};
    }

    test::TimeZone utc{"UTC"};
    tracking_test::HomeWithDatabase home;
    test::FakeClock clock;
    std::optional<std::string> url;
};

TEST_F(WindowRecord, InputSecondsThenAVerdictThenMoreSeconds) {
    // Never classified but in front: "unclear", score 0, empty texts.
    app::update_window_input_metrics("Code", "main.cpp", 1, 0, 1, 0, services());
    clock.advance(std::chrono::seconds(1));
    app::update_window_input_metrics("Code", "main.cpp", 0, 1, -5, 1, services());  // negative adds 0
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (WindowActivityRow{"Code", "main.cpp", "2027-01-15T08:00:01+00:00", "", "", "unclear", 0,
                                       "", "", 1, 1, 1, 1, "2027-01-15T08:00:01+00:00"}));

    clock.advance(std::chrono::seconds(1));
    app::append_window_activity("Code", "main.cpp", true, "analyzed", "relevant", 85, "coding", "Coding - main.cpp",
                                services());
    clock.advance(std::chrono::seconds(1));
    app::update_window_input_metrics("Code", "main.cpp", 1, 0, 0, 1, services());
    r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (WindowActivityRow{"Code", "main.cpp", "2027-01-15T08:00:03+00:00", "window_change",
                                       "analyzed", "relevant", 85, "coding", "Coding - main.cpp", 2, 1, 1, 2,
                                       "2027-01-15T08:00:03+00:00"}));

    app::append_window_activity("Code", "main.cpp", false, "cached", "relevant", 80, "still", "Coding", services());
    EXPECT_EQ(rows()[0].trigger_source, "interval");
    EXPECT_EQ(rows()[0].active_seconds, 2);
}

TEST_F(WindowRecord, BrowserTabsOfDifferentSitesAreTwoWindows) {
    url = "https://github.com/x";
    app::update_window_input_metrics("Google Chrome", "Start", 1, 0, 0, 0, services());
    url = "https://www.example.org/";
    app::update_window_input_metrics("Google Chrome", "Start", 1, 0, 0, 0, services());
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].app, "Chrome+example.org");
    EXPECT_EQ(r[1].app, "Chrome+github.com");
}

TEST_F(WindowRecord, WithoutAHomeFolderNothingIsWritten) {
    {
        test::EnvVar no_home("HOME", std::nullopt);
        app::update_window_input_metrics("Code", "a", 1, 0, 0, 0, services());
        app::append_window_activity("Code", "a", false, "analyzed", "relevant", 90, "", "", services());
        EXPECT_EQ(app::recent_activity_flow(), "");
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(WindowRecord, RecentActivityFlowIsOldestFirst) {
    EXPECT_EQ(app::recent_activity_flow(), "");
    const std::tuple<const char*, const char*, std::int64_t> verdicts[] = {
        {"A", "relevant", 90}, {"ignored", "not_relevant", 90}, {"B", "unclear", 0}, {"  ", "relevant", 70},
        {"C", "productive", 10},
    };
    int i = 0;
    for (const auto& [label, category, score] : verdicts) {
        clock.advance(std::chrono::seconds(1));
        app::append_window_activity("App", "window " + std::to_string(i++), false, "analyzed", category, score, "",
                                    label, services());
    }
    // The blank label stands for "{app}: {title}".
    EXPECT_EQ(app::recent_activity_flow(), "A > B > App: window 3 > C");
}

}  // namespace
