#include <gtest/gtest.h>

#include <limits>

#include "capture/front_window.hpp"
#include "platform/fake/fake_window_system.hpp"
#include "support/stand_in_tools.hpp"

namespace {

using capture::ActiveWindow;
using capture::WindowBounds;
using platform::FocusedWindow;
using platform::WindowFrame;
using platform::WindowInfo;
using platform::fake::FakeWindowSystem;

constexpr std::int64_t kPid = 501;

WindowInfo window(std::optional<std::string> title, std::optional<std::int64_t> number, WindowFrame frame,
                  std::int64_t pid = kPid, std::int64_t layer = 0) {
    return WindowInfo{pid, "Owner", layer, std::move(title), number, frame};
}

struct ProbeCase {
    const char* name;
    std::string app_name;
    std::optional<std::vector<WindowInfo>> windows;
    std::optional<FocusedWindow> focused;
    ActiveWindow want;
    bool asks_focused;
};

class ProbeFrontWindow : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFrontWindow, Table) {
    const auto& c = GetParam();
    FakeWindowSystem ws;
    ws.front = platform::FrontApplication{kPid, c.app_name};
    ws.windows = c.windows;
    if (c.focused) ws.focused[kPid] = *c.focused;
    const auto got = capture::front_window::probe_front_window(ws);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->app, c.want.app);
    EXPECT_EQ(got->title, c.want.title);
    EXPECT_EQ(got->window_number, c.want.window_number);
    EXPECT_EQ(got->bounds, c.want.bounds);
    EXPECT_EQ(ws.focused_reads, c.asks_focused ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeFrontWindow,
    ::testing::Values(
        ProbeCase{"ListGivesEverything", "Mail",
                  std::vector{window("Inbox", 88, {10.9, -20.7, 800.5, 600.2})},
                  FocusedWindow{"Other", 99},
                  {"Mail", "Inbox", 88, WindowBounds{10, -20, 800, 600}}, false},
        ProbeCase{"OtherProcessesAndLayersArePassedOver", "Mail",
                  std::vector{window("Menu", 1, {0, 0, 1440, 25}, kPid, 25),
                              window("Other app", 2, {0, 0, 500, 500}, 777),
                              window("Inbox", 3, {5, 6, 70, 80})},
                  std::nullopt,
                  {"Mail", "Inbox", 3, WindowBounds{5, 6, 70, 80}}, false},
        ProbeCase{"AllWindowsInOtherLayers", "Dock",
                  std::vector{window("Panel", 1, {0, 0, 100, 100}, kPid, 20)},
                  FocusedWindow{"Focused", 41},
                  {"Dock", "Focused", 41, std::nullopt}, true},
        ProbeCase{"OnePointSliverIsPassedOver", "Notes",
                  std::vector{window("Sliver", 1, {0, 0, 1.9, 400}), window("Note", 2, {0, 0, 2, 400})},
                  std::nullopt,
                  {"Notes", "Note", 2, WindowBounds{0, 0, 2, 400}}, false},
        ProbeCase{"EmptyFrameIsPassedOver", "Notes",
                  std::vector{window("Empty", 1, {0, 0, 0, 400}), WindowInfo{kPid, "Notes", 0, "Note", 2, std::nullopt}},
                  FocusedWindow{"AX", 5},
                  {"Notes", "AX", 5, std::nullopt}, true},
        ProbeCase{"EmptyNameIsUnknown", "",
                  std::vector{window("Doc", 7, {1, 2, 30, 40})},
                  std::nullopt,
                  {"Unknown", "Doc", 7, WindowBounds{1, 2, 30, 40}}, false},
        ProbeCase{"UntitledListWindowTakesTheFocusedTitle", "Terminal",
                  std::vector{window("", 7, {1, 2, 30, 40})},
                  FocusedWindow{"zsh", 8},
                  {"Terminal", "zsh", 7, WindowBounds{1, 2, 30, 40}}, true},
        ProbeCase{"TitleWithoutNumberTakesTheFocusedNumber", "Terminal",
                  std::vector{window("bash", std::nullopt, {1, 2, 30, 40})},
                  FocusedWindow{"zsh", 8},
                  {"Terminal", "bash", 8, WindowBounds{1, 2, 30, 40}}, true},
        ProbeCase{"NothingFocusedLeavesTitleEmpty", "Finder",
                  std::vector<WindowInfo>{},
                  std::nullopt,
                  {"Finder", "", std::nullopt, std::nullopt}, true},
        ProbeCase{"UnreadableListUsesTheFocusedWindow", "Finder",
                  std::nullopt,
                  FocusedWindow{std::nullopt, 12},
                  {"Finder", "", 12, std::nullopt}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ProbeFrontWindowWithoutApp, GivesNothing) {
    FakeWindowSystem ws;
    EXPECT_FALSE(capture::front_window::probe_front_window(ws).has_value());
}

struct AnswerCase {
    std::string answer;
    ActiveWindow want;
};

TEST(SystemEventsAnswer, Table) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const AnswerCase cases[] = {
        {"Safari\nApple\n4711\n0,25,1440,875", {"Safari", "Apple", 4711, WindowBounds{0, 25, 1440, 875}}},
        {"Safari\r\nApple\r\n+4711\r\n -8 , 25 ,1440, 875 ", {"Safari", "Apple", 4711, WindowBounds{-8, 25, 1440, 875}}},
        {"", {"Unknown", "", std::nullopt, std::nullopt}},
        {"Finder", {"Finder", "", std::nullopt, std::nullopt}},
        {"Finder\n\n-5\n0,0,0,10", {"Finder", "", std::nullopt, std::nullopt}},
        {"Finder\n\n\n0,0,10", {"Finder", "", std::nullopt, std::nullopt}},
        {"Finder\n\n12a\n0,0,1O,10", {"Finder", "", std::nullopt, std::nullopt}},
        {"Finder\n\n1 2\n0,0,10,10,", {"Finder", "", std::nullopt, std::nullopt}},
        {"Finder\n\n9223372036854775807\n0,0,10,-10", {"Finder", "", kMax, std::nullopt}},
        {"Finder\n\n9223372036854775808\n0,0,1,1", {"Finder", "", std::nullopt, WindowBounds{0, 0, 1, 1}}},
        {"Finder\n\n18446744073709551616\n2147483648,0,1,1", {"Finder", "", std::nullopt, std::nullopt}},
        {"Finder\n\n++1\n+-1,0,1,1", {"Finder", "", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto got = capture::front_window::parse_system_events_answer(c.answer);
        EXPECT_EQ(got.app, c.want.app) << c.answer;
        EXPECT_EQ(got.title, c.want.title) << c.answer;
        EXPECT_EQ(got.window_number, c.want.window_number) << c.answer;
        EXPECT_EQ(got.bounds, c.want.bounds) << c.answer;
    }
}

TEST(GetActiveWindow, FrontApplicationNeverRunsTheScript) {
    FakeWindowSystem ws;
    ws.front = platform::FrontApplication{kPid, "Mail"};
    ws.windows = std::vector{window("Inbox", 88, {0, 0, 100, 100})};
    int runs = 0;
    const auto got = capture::get_active_window(ws, [&](const std::string&) { ++runs; return std::string(); });
    EXPECT_EQ(got, (ActiveWindow{"Mail", "Inbox", 88, WindowBounds{0, 0, 100, 100}}));
    EXPECT_EQ(runs, 0);
}

TEST(GetActiveWindow, WithoutFrontApplicationAsksSystemEvents) {
    test::StandInTools tools;
    tools.add("osascript", "printf 'Preview\\nreport.pdf\\n4711\\n0,25,1440,875\\n'");
    FakeWindowSystem ws;
    const auto got = capture::get_active_window(ws, platform::run_osascript);
    EXPECT_EQ(got, (ActiveWindow{"Preview", "report.pdf", 4711, WindowBounds{0, 25, 1440, 875}}));
    const auto calls = tools.calls("osascript");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][0], "-e");
    EXPECT_EQ(calls[0][1], capture::front_window::kSystemEventsScript);
    EXPECT_EQ(calls[0][1].size(), 870u);
    EXPECT_TRUE(calls[0][1].starts_with("tell application \"System Events\"\n        set p to"));
    EXPECT_TRUE(calls[0][1].ends_with("linefeed & winBounds\n    end tell"));
}

TEST(GetActiveWindow, AWindowSystemThatKnowsTheScriptsAnswerSparesTheScript) {
    struct Case {
        std::string answer;
        ActiveWindow want;
    };
    const Case cases[] = {
        // An empty desktop or a locked screen: no active window.
        {"\n\n\n\n", {"Unknown", "", std::nullopt, std::nullopt}},
        // An active window whose process is not known.
        {"Files\nHome\n77\n0,25,640,480\n", {"Files", "Home", 77, WindowBounds{0, 25, 640, 480}}},
    };
    for (const auto& c : cases) {
        test::StandInTools tools;
        tools.add("osascript", "printf 'Preview\\nreport.pdf\\n4711\\n0,25,1440,875\\n'");
        FakeWindowSystem ws;
        ws.script_answer = c.answer;
        for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(capture::get_active_window(ws, platform::run_osascript), c.want);
        EXPECT_EQ(ws.script_answer_reads, 3);
        EXPECT_TRUE(tools.calls("osascript").empty()) << c.answer;
    }
}

TEST(GetActiveWindow, FailingScriptGivesAnUnknownWindow) {
    test::StandInTools tools;
    tools.add("osascript", "echo 'not allowed' >&2; exit 1");
    FakeWindowSystem ws;
    testing::internal::CaptureStderr();
    const auto got = capture::get_active_window(ws, platform::run_osascript);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, (ActiveWindow{"Unknown", "", std::nullopt, std::nullopt}));
}

}  // namespace
