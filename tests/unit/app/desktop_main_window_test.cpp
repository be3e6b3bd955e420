// The window "main": start size, remembered size, close, show again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/test_support.hpp"

namespace {

using platform::WindowEvent;
using platform::fake::FakeWindow;
using settings::AppSettings;

AppSettings saved(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
    AppSettings s;
    s.window_width = w;
    s.window_height = h;
    return s;
}

WindowEvent resized(std::uint32_t w, std::uint32_t h) { return WindowEvent{WindowEvent::Kind::Resized, w, h}; }

struct StartCase {
    std::optional<std::uint32_t> width, height;
    std::uint32_t want_width, want_height;
};

class MainWindowStartSize : public ::testing::TestWithParam<StartCase> {};

TEST_P(MainWindowStartSize, ClampsTheSavedSizeOrUsesTheDefault) {
    const auto& c = GetParam();
    FakeWindow window("main");
    auto suppress = util::make_flag(false);
    app::main_window::apply_saved_window_geometry(window, saved(c.width, c.height), suppress);
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"set_size " + std::to_string(c.want_width) + "x" + std::to_string(c.want_height)}));
    EXPECT_TRUE(suppress->load());
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowStartSize,
                         ::testing::Values(StartCase{300, 200, 640, 480}, StartCase{5000, 5000, 4096, 4096},
                                           StartCase{1000, 700, 1000, 700}, StartCase{640, 4096, 640, 4096},
                                           StartCase{1500, std::nullopt, 1280, 840},
                                           StartCase{std::nullopt, 900, 1280, 840},
                                           StartCase{std::nullopt, std::nullopt, 1280, 840}));

// A start size that brings no resize event (the window has it already, or
// refuses it) marks nothing, so the user's first resize is stored.
TEST(MainWindow, WhenTheStartSizeBringsNoResizeTheUsersFirstIsStored) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> width, height;
        platform::WindowSize window_size;
        bool refuses;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"nothing saved, the window at the default size", std::nullopt, std::nullopt, {1280, 840}, false, {}},
        {"the saved size already the window's", 1000, 700, {1000, 700}, false, {}},
        {"a saved size clamped to the window's", 300, 200, {640, 480}, false, {}},
        {"a refused size request", 900, 700, {1280, 840}, true, {"set_size 900x700"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        FakeWindow window("main", false, c.window_size);
        if (c.refuses) window.fail("set_size");
        auto suppress = util::make_flag(false);
        app::main_window::apply_saved_window_geometry(window, saved(c.width, c.height), suppress);
        app::main_window::install_window_event_handler(window, suppress);
        EXPECT_EQ(window.calls(), c.calls);
        EXPECT_FALSE(suppress->load());

        window.fire(resized(1100, 750));
        const AppSettings stored = settings::load_app_settings();
        EXPECT_EQ(stored.window_width, 1100u);
        EXPECT_EQ(stored.window_height, 750u);
    }
}

TEST(MainWindow, TheProgramsOwnResizeIsNotStoredTheUsersNextIs) {
    test::TempHome home;
    AppSettings s = saved(1000, 700);
    s.goal = "Keep me";
    ASSERT_TRUE(settings::persist_app_settings(s).ok());

    FakeWindow window("main");
    auto suppress = util::make_flag(false);
    app::main_window::apply_saved_window_geometry(window, settings::load_app_settings(), suppress);
    app::main_window::install_window_event_handler(window, suppress);

    window.fire(resized(1000, 700));  // caused by the start size
    EXPECT_FALSE(suppress->load());
    EXPECT_EQ(settings::load_app_settings().window_width, 1000u);

    window.fire(resized(1100, 750));
    AppSettings after = settings::load_app_settings();
    EXPECT_EQ(after.window_width, 1100u);
    EXPECT_EQ(after.window_height, 750u);
    EXPECT_EQ(after.goal, "Keep me");

    window.fire(resized(500, 400));
    after = settings::load_app_settings();
    EXPECT_EQ(after.window_width, 640u);
    EXPECT_EQ(after.window_height, 480u);
}

TEST(MainWindow, WithoutASettingsFileAResizeWritesTheDefaultsWithTheSize) {
    test::TempHome home;
    FakeWindow window("main");
    auto suppress = util::make_flag(false);
    app::main_window::install_window_event_handler(window, suppress);
    window.fire(resized(5000, 100));
    AppSettings expected;
    expected.window_width = 4096;
    expected.window_height = 480;
    EXPECT_EQ(settings::load_app_settings(), expected);
}

TEST(MainWindow, AResizeThatCannotBeStoredIsIgnored) {
    test::TempHome home;
    std::filesystem::create_directory(home / ".tarnwick_app_settings.json");
    FakeWindow window("main");
    auto suppress = util::make_flag(false);
    app::main_window::install_window_event_handler(window, suppress);
    window.fire(resized(900, 700));  // no throw
    EXPECT_TRUE(std::filesystem::is_directory(home / ".tarnwick_app_settings.json"));
}

TEST(MainWindow, AResizeNeverUndoesASettingsSaveMadeAtTheSameTime) {
    test::TempHome home;
    app::dispatcher::CommandThread commands;
    app::dispatcher::TaskRunner tasks;
    app::dispatcher::Dispatcher dispatcher(
        app::dispatcher::command_table(),
        app::dispatcher::Context{{}, app::dispatcher::managed_values(app::build_shared_state({}, {})), nullptr},
        commands, tasks);
    constexpr int kRounds = 40;
    std::atomic<int> saved{0};
    std::thread resizer([] {
        for (int i = 0; i < kRounds; ++i) app::main_window::persist_window_size(700 + i, 500 + i);
    });
    for (int i = 0; i < kRounds; ++i) {
        const std::string goal = "Goal " + std::to_string(i);
        ASSERT_TRUE(dispatcher.handle("save_app_settings",
                                      util::json::parse(R"({"payload":{"goal":")" + goal + R"(","interval_secs":20}})").value(),
                                      [&](app::dispatcher::Answer a) {
                                          EXPECT_TRUE(a.ok());
                                          ++saved;
                                      }));
    }
    std::promise<void> drained;
    commands.post([&] { drained.set_value(); });
    drained.get_future().wait();
    resizer.join();
    ASSERT_EQ(saved.load(), kRounds);
    EXPECT_EQ(settings::load_app_settings().goal, "Goal 39") << "the last save stands";
}

TEST(MainWindow, ACloseRequestHidesTheWindow) {
    test::TempHome home;
    FakeWindow window("main", /*visible=*/true);
    auto suppress = util::make_flag(false);
    app::main_window::install_window_event_handler(window, suppress);
    window.fire(WindowEvent{WindowEvent::Kind::CloseRequested, 0, 0});
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"hide"}));
    EXPECT_FALSE(window.is_visible());
    EXPECT_FALSE(std::filesystem::exists(home / ".tarnwick_app_settings.json"));
}

TEST(MainWindow, ShowMainDashboardShowsUnminimisesAndFocusesEvenAfterAFailure) {
    platform::fake::FakeShell shell;
    auto& window = shell.add_window("main");
    auto link = std::make_shared<platform::desktop::Link>();
    link->attach(&shell);
    const platform::desktop::AppHandle handle(link);

    app::main_window::show_main_dashboard(handle);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));

    window.clear_calls();
    window.fail("show");
    window.fail("unminimize");
    app::main_window::show_main_dashboard(handle);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    link->detach();
}

TEST(MainWindow, ShowMainDashboardWithoutTheWindowDoesNothing) {
    platform::fake::FakeShell shell;
    auto& other = shell.add_window("other");
    auto link = std::make_shared<platform::desktop::Link>();
    link->attach(&shell);
    app::main_window::show_main_dashboard(platform::desktop::AppHandle(link));
    EXPECT_TRUE(other.calls().empty());
    link->detach();
}

}  // namespace
