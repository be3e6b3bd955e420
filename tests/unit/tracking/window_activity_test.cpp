// Input snapshots and the per-window record.
#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "platform/fake/fake_input_monitor.hpp"
#include "storage/window_activity_repo.hpp"
#include "tracking/window_activity.hpp"
#include "tracking_test_support.hpp"

namespace {

using platform::InputEvent;
using platform::MouseButton;
using storage::window_activity_repo::WindowActivityRow;

TEST(CollectInputTelemetry, MovementIsMeasuredFromTheCallersPreviousSnapshot) {
    platform::fake::FakeInputMonitor monitor;
    monitor.set_position({100, 200});
    tracking::TelemetryPosition position;
    auto first = tracking::collect_input_telemetry(position, monitor);
    EXPECT_EQ(first.mouse_dx, 0);
    EXPECT_EQ(first.mouse_dy, 0);
    EXPECT_EQ(first.mouse_distance, 0);
    ASSERT_TRUE(position.has_value());

    monitor.set_position({103, 196});
    auto second = tracking::collect_input_telemetry(position, monitor);
    EXPECT_EQ(second.mouse_dx, 3);
    EXPECT_EQ(second.mouse_dy, -4);
    EXPECT_EQ(second.mouse_distance, 5);

    // Another caller's position is its own.
    tracking::TelemetryPosition other{platform::PointerPosition{0, 0}};
    EXPECT_NEAR(tracking::collect_input_telemetry(other, monitor).mouse_distance, std::hypot(103.0, 196.0), 1e-9);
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
        tracking::TelemetryPosition position;
        const auto t = tracking::collect_input_telemetry(position, monitor);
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
    tracking::WindowActivityServices services() {
        return tracking::WindowActivityServices{clock, [this](std::string_view app, std::string_view) {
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
    tracking::update_window_input_metrics("Code", "main.cpp", 1, 0, 1, 0, services());
    clock.advance(std::chrono::seconds(1));
    tracking::update_window_input_metrics("Code", "main.cpp", 0, 1, -5, 1, services());  // negative adds 0
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (WindowActivityRow{"Code", "main.cpp", "2027-01-15T08:00:01+00:00", "", "", "unclear", 0,
                                       "", "", 1, 1, 1, 1, "2027-01-15T08:00:01+00:00"}));

    clock.advance(std::chrono::seconds(1));
    tracking::append_window_activity("Code", "main.cpp", true, "analyzed", "relevant", 85, "coding",
                                     "Coding - main.cpp", services());
    clock.advance(std::chrono::seconds(1));
    tracking::update_window_input_metrics("Code", "main.cpp", 1, 0, 0, 1, services());
    r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (WindowActivityRow{"Code", "main.cpp", "2027-01-15T08:00:03+00:00", "window_change",
                                       "analyzed", "relevant", 85, "coding", "Coding - main.cpp", 2, 1, 1, 2,
                                       "2027-01-15T08:00:03+00:00"}));

    tracking::append_window_activity("Code", "main.cpp", false, "cached", "relevant", 80, "still", "Coding",
                                     services());
    EXPECT_EQ(rows()[0].trigger_source, "interval");
    EXPECT_EQ(rows()[0].active_seconds, 2);
}

TEST_F(WindowRecord, BrowserTabsOfDifferentSitesAreTwoWindows) {
    url = "https://github.com/x";
    tracking::update_window_input_metrics("Google Chrome", "Start", 1, 0, 0, 0, services());
    url = "https://www.example.org/";
    tracking::update_window_input_metrics("Google Chrome", "Start", 1, 0, 0, 0, services());
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].app, "Chrome+example.org");
    EXPECT_EQ(r[1].app, "Chrome+github.com");
}

TEST_F(WindowRecord, WithoutAHomeFolderNothingIsWritten) {
    {
        test::EnvVar no_home("HOME", std::nullopt);
        tracking::update_window_input_metrics("Code", "a", 1, 0, 0, 0, services());
        tracking::append_window_activity("Code", "a", false, "analyzed", "relevant", 90, "", "", services());
        EXPECT_EQ(tracking::recent_activity_flow(), "");
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(WindowRecord, RecentActivityFlowIsOldestFirst) {
    EXPECT_EQ(tracking::recent_activity_flow(), "");
    const std::tuple<const char*, const char*, std::int64_t> verdicts[] = {
        {"A", "relevant", 90}, {"ignored", "not_relevant", 90}, {"B", "unclear", 0}, {"  ", "relevant", 70},
        {"C", "productive", 10},
    };
    int i = 0;
    for (const auto& [label, category, score] : verdicts) {
        clock.advance(std::chrono::seconds(1));
        tracking::append_window_activity("App", "window " + std::to_string(i++), false, "analyzed", category, score, "",
                                         label, services());
    }
    // The blank label stands for "{app}: {title}".
    EXPECT_EQ(tracking::recent_activity_flow(), "A > B > App: window 3 > C");
}

// The page's list of windows.
class WindowList : public ::testing::Test {
protected:
    // A window last seen at `latest` and updated at `updated`.
    void add(const std::string& app, const std::string& title, const std::string& latest, const std::string& updated,
             const std::string& category = "relevant", std::int64_t score = 80) {
        auto st = db.prepare(
            "INSERT INTO window_activity_state (app, window_title, latest_timestamp, trigger_source, status, "
            "llm_category, relevance_score, llm_reason, activity_label, active_seconds, inactive_seconds, "
            "keyboard_actions, mouse_actions, updated_at) "
            "VALUES (?1, ?2, ?3, 'interval', 'analyzed', ?4, ?5, 'why', 'label', 5, 6, 7, 8, ?6)");
        st.bind_all(app, title, latest, category, score, updated);
        st.execute();
    }
    std::vector<tracking::WindowActivityItem> list(tracking::WindowActivityQuery query) {
        auto items = tracking::get_window_activities(query, clock);
        EXPECT_TRUE(items.ok()) << items.error();
        return items.value_or({});
    }
    static std::vector<std::string> titles(const std::vector<tracking::WindowActivityItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.window_title);
        return out;
    }

    test::TimeZone utc{"UTC"};
    tracking_test::HomeWithDatabase home;
    util::sqlite::Connection db = home.connect();
    test::FakeClock clock;  // 2027-01-15T08:00:00+00:00
};

TEST(WindowActivityRowsToRead, TheUnrelatedFilterReadsMoreRows) {
    const std::tuple<std::int64_t, bool, std::int64_t> cases[] = {
        {10, false, 10}, {10, true, 80}, {62, true, 496}, {63, true, 500},
        {100, true, 500}, {500, true, 500}, {800, true, 800}, {5000, true, 5000},
    };
    for (const auto& [limit, unrelated, rows] : cases) {
        EXPECT_EQ(tracking::window_activity_rows_to_read(limit, unrelated), rows) << limit << " " << unrelated;
    }
}

TEST_F(WindowList, TheLimitIsClampedAndDefaultsTo600) {
    db.exec("BEGIN");
    for (int i = 0; i < 5010; ++i) {
        const std::string t = fmt::format("2027-01-15T07:{:02}:{:02}.{:03}+00:00", i / 600 % 60, i / 10 % 60, i % 10);
        add("App", "w" + std::to_string(i), t, t);
    }
    db.exec("COMMIT");
    const std::tuple<std::optional<std::uint64_t>, std::size_t> cases[] = {
        {std::nullopt, 600}, {0, 1}, {1, 1}, {9000, 5000}, {std::numeric_limits<std::uint64_t>::max(), 5000},
    };
    for (const auto& [limit, size] : cases) {
        EXPECT_EQ(list({"daily", 0, limit, std::nullopt, std::nullopt}).size(), size);
        EXPECT_EQ(list({"daily", 0, limit, std::nullopt, true}).size(), 0u);
    }
}

TEST_F(WindowList, UnrelatedOnlyKeepsTheUnrelatedAmongTheRowsRead) {
    // 100 windows, one minute apart; among the newest 80 every tenth is
    // unrelated, the older 20 are all unrelated.
    for (int i = 0; i < 100; ++i) {
        const std::string t = fmt::format("2027-01-15T0{}:{:02}:00+00:00", 6 + i / 60, i % 60);
        const bool old = i < 20;
        add("App", "w" + std::to_string(i), t, t, old || i % 10 == 5 ? "not_relevant" : "relevant");
    }
    EXPECT_EQ(titles(list({"daily", 0, 10, std::nullopt, true})),
              (std::vector<std::string>{"w95", "w85", "w75", "w65", "w55", "w45", "w35", "w25"}));
    EXPECT_EQ(list({"daily", 0, 100, std::nullopt, true}).size(), 28u);
    EXPECT_EQ(list({"daily", 0, 3, std::nullopt, true}).size(), 2u);  // 24 rows read
    EXPECT_EQ(list({"daily", 0, 3, std::nullopt, false}).size(), 3u);
}

TEST_F(WindowList, TheAppFilterIsTrimmedAndOrdersByLatestTime) {
    add("Code", "a", "2027-01-15T07:00:00+00:00", "2027-01-15T07:50:00+00:00");
    add("Code", "b", "2027-01-15T07:30:00+00:00", "2027-01-15T07:31:00+00:00");
    add("Chrome+github.com", "c", "2027-01-15T07:10:00+00:00", "2027-01-15T07:40:00+00:00", "distracted", 90);
    add("Code ", "d", "2027-01-15T07:20:00+00:00", "2027-01-15T07:20:00+00:00");
    const std::vector<std::string> all = {"a", "c", "b", "d"};  // by update time
    EXPECT_EQ(titles(list({"daily", 0, std::nullopt, std::nullopt, std::nullopt})), all);
    EXPECT_EQ(titles(list({"daily", 0, std::nullopt, " \t ", std::nullopt})), all);
    EXPECT_EQ(titles(list({"daily", 0, std::nullopt, "  Code ", std::nullopt})), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(titles(list({"daily", 0, std::nullopt, "code", std::nullopt})), std::vector<std::string>{});
    EXPECT_EQ(titles(list({"daily", 0, std::nullopt, std::nullopt, true})), std::vector<std::string>{"c"});

    const auto items = list({"daily", 0, 1, "Chrome+github.com", std::nullopt});
    EXPECT_EQ(util::json::dump_compact(tracking::to_json(items)),
              R"([{"timestamp":"2027-01-15T07:10:00+00:00","app":"Chrome+github.com","window_title":"c",)"
              R"("trigger_source":"interval","status":"analyzed","category":"distracted","relevance_score":90,)"
              R"("reason":"why","activity_label":"label","active_seconds":5,"inactive_seconds":6,)"
              R"("keyboard_actions":7,"mouse_actions":8}])");
}

TEST_F(WindowList, ThePeriodEndsAtTheShiftedDay) {
    add("App", "yesterday", "2027-01-14T23:59:59+00:00", "2027-01-15T07:00:00+00:00");
    add("App", "today", "2027-01-15T00:00:00+00:00", "2027-01-15T07:00:00+00:00");
    add("App", "tomorrow", "2027-01-16T00:00:00+00:00", "2027-01-15T07:00:00+00:00");  // the period's end
    add("App", "last month", "2026-12-17T00:00:00+00:00", "2027-01-15T07:00:00+00:00");
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(titles(list({"", std::nullopt, std::nullopt, std::nullopt, std::nullopt})),
              std::vector<std::string>{"today"});
    EXPECT_EQ(titles(list({"daily", -1, std::nullopt, std::nullopt, std::nullopt})),
              std::vector<std::string>{"yesterday"});
    EXPECT_EQ(sorted(titles(list({"weekly", 0, std::nullopt, std::nullopt, std::nullopt}))),
              (std::vector<std::string>{"today", "yesterday"}));
    EXPECT_EQ(sorted(titles(list({"monthly", 0, std::nullopt, std::nullopt, std::nullopt}))),
              (std::vector<std::string>{"last month", "today", "yesterday"}));
}

TEST_F(WindowList, ErrorsAreTexts) {
    auto out_of_range = tracking::get_window_activities({"daily", std::numeric_limits<std::int64_t>::min()}, clock);
    ASSERT_FALSE(out_of_range.ok());
    EXPECT_EQ(out_of_range.error(), "Day shift out of range: -9223372036854775808");
    db.exec("DROP TABLE window_activity_state");
    auto failed = tracking::get_window_activities({"daily"}, clock);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no such table: window_activity_state");
}

}  // namespace
