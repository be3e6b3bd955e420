// The tray menu on the fake shell's tray: its construction with the handles
// stored as made, the "Show time" check marks, and a page save that changes
// them while the UI thread stores a window size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/tray_menu.hpp"
#include "platform/fake/fake_shell.hpp"
#include "settings/app_settings.hpp"
#include "support/test_support.hpp"

namespace {

using platform::fake::describe_menu;
using settings::TrayTimeDisplay;

struct MenuFixture {
    platform::fake::FakeShell shell;
    std::shared_ptr<platform::desktop::Link> link = std::make_shared<platform::desktop::Link>();
    platform::desktop::AppHandle app{link};
    app::SharedState shared = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    std::vector<std::string> events;

    MenuFixture() { link->attach(&shell); }
    ~MenuFixture() { link->detach(); }

    util::Status build(bool tracking = true, TrayTimeDisplay display = TrayTimeDisplay::FocusTime) {
        return app::tray::build_tray_icon(shell.fake_tray(), shared.tray, tracking, display,
                                          [this](const std::string& id) { events.push_back(id); });
    }
    std::string menu() { return describe_menu(*shell.fake_tray().fake_icon("tarnwick-tray")->menu()); }
};

TEST(TrayMenu, BuiltInOrderWithHandlesStoredAndTheStartCheck) {
    MenuFixture f;
    ASSERT_TRUE(f.build(true, TrayTimeDisplay::OnDeskTime).ok());
    EXPECT_EQ(f.shell.fake_tray().log(),
              (std::vector<std::string>{"item toggle", "item dashboard", "check tray_time_none", "check tray_time_focus",
                                        "check tray_time_desk", "check tray_time_goal", "submenu Show time",
                                        "item quit", "menu", "icon tarnwick-tray"}));
    EXPECT_EQ(f.menu(), "Pause Tracking|Dashboard|Show time[None|Focus time|*On desk time|Focus goal percentage]|Quit");
    auto* icon = f.shell.fake_tray().fake_icon("tarnwick-tray");
    EXPECT_EQ(icon->image(), "tray-default");
    EXPECT_EQ(icon->title(), "");

    EXPECT_EQ(tracking::toggle_item_or_none(f.shared.tray), f.shell.fake_tray().item("tarnwick-tray", "toggle"));
    const auto items = tracking::time_display_items_or_none(f.shared.tray);
    const char* ids[] = {"tray_time_none", "tray_time_focus", "tray_time_desk", "tray_time_goal"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(items[i]->id(), ids[i]);

    MenuFixture off;
    ASSERT_TRUE(off.build(false, TrayTimeDisplay::Off).ok());
    EXPECT_EQ(off.menu(), "Resume Tracking|Dashboard|Show time[*None|Focus time|On desk time|Focus goal percentage]|Quit");
}

TEST(TrayMenu, AConstructionThatFailsEndsTheBuildWithItsError) {
    for (const auto& [operation, id] : std::vector<std::pair<std::string, std::string>>{
             {"item", "toggle"}, {"check", "tray_time_desk"}, {"submenu", ""}, {"item", "quit"}, {"menu", ""}, {"icon", ""}}) {
        SCOPED_TRACE(operation + " " + id);
        MenuFixture f;
        f.shell.fake_tray().fail(operation, id);
        auto built = f.build();
        ASSERT_FALSE(built.ok());
        EXPECT_NE(built.error().find("cannot build the " + operation), std::string::npos);
        EXPECT_EQ(f.shell.fake_tray().fake_icon("tarnwick-tray"), nullptr);
    }
    // Handles are stored as their items are made, even when a later item fails.
    MenuFixture f;
    f.shell.fake_tray().fail("item", "quit");
    ASSERT_FALSE(f.build().ok());
    EXPECT_NE(tracking::toggle_item_or_none(f.shared.tray), nullptr);
    EXPECT_NE(tracking::time_display_items_or_none(f.shared.tray)[3], nullptr);
}

TEST(TrayMenu, FailedHandleLocksStoreNothingAndTheBuildGoesOn) {
    MenuFixture f;
    f.shared.tray.toggle_item->mark_failed();
    f.shared.tray.time_display_items->mark_failed();
    ASSERT_TRUE(f.build().ok());
    EXPECT_EQ(tracking::toggle_item_or_none(f.shared.tray), nullptr);
    // The check marks then never move.
    app::tray::sync_tray_time_menu_checks(f.app, f.shared.tray, TrayTimeDisplay::OnDeskTime);
    EXPECT_EQ(f.menu(), "Pause Tracking|Dashboard|Show time[None|*Focus time|On desk time|Focus goal percentage]|Quit");
}

TEST(TrayMenu, SyncLeavesExactlyOneCheckAndReportsNoEvent) {
    MenuFixture f;
    ASSERT_TRUE(f.build().ok());
    for (TrayTimeDisplay d : settings::kTrayTimeDisplays) {
        app::tray::sync_tray_time_menu_checks(f.app, f.shared.tray, d);
        for (TrayTimeDisplay other : settings::kTrayTimeDisplays) {
            EXPECT_EQ(f.shell.fake_tray().item("tarnwick-tray", settings::tray_time_display_menu_id(other))->checked(),
                      other == d);
        }
    }
    EXPECT_TRUE(f.events.empty());

    // From another thread the caller waits for the UI thread.
    std::atomic<bool> done{false};
    std::thread other([&] {
        app::tray::sync_tray_time_menu_checks(f.app, f.shared.tray, TrayTimeDisplay::Off);
        done = true;
    });
    EXPECT_TRUE(f.shell.pump_until([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(f.menu(), "Pause Tracking|Dashboard|Show time[*None|Focus time|On desk time|Focus goal percentage]|Quit");
}

TEST(TrayMenu, APageSaveWhileTheUiThreadStoresAWindowSizeDoesNotDeadlock) {
    test::TempHome home;
    MenuFixture f;
    auto& window = f.shell.add_window("main");
    ASSERT_TRUE(f.build().ok());
    app::main_window::install_window_event_handler(window, f.shared.tray.suppress_resize_persist);
    app::dispatcher::CommandThread commands;
    app::dispatcher::TaskRunner tasks;
    app::dispatcher::Dispatcher dispatcher(app::dispatcher::command_table(),
                                           app::dispatcher::Context{f.app, app::dispatcher::managed_values(f.shared),
                                                                    nullptr},
                                           commands, tasks);
    std::atomic<bool> answered{false};
    ASSERT_TRUE(dispatcher.handle(
        "save_app_settings",
        util::json::parse(R"({"payload":{"goal":"Thesis","interval_secs":20,"tray_time_display":"on_desk_time"}})")
            .value(),
        [&](app::dispatcher::Answer a) {
            EXPECT_TRUE(a.ok());
            answered = true;
        }));

    // The command thread hands the check marks to the UI thread and waits...
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (f.shell.pending() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(f.shell.pending(), 1u);
    EXPECT_FALSE(answered.load());
    // ...without the settings-file lock, so the UI thread can store a size.
    const bool free = settings::settings_file_lock().try_lock();
    EXPECT_TRUE(free);
    if (free) {
        settings::settings_file_lock().unlock();
        window.fire(platform::WindowEvent{platform::WindowEvent::Kind::Resized, 900, 700});
    }
    EXPECT_TRUE(f.shell.pump_until([&] { return answered.load(); }));

    const auto saved = settings::load_app_settings();
    EXPECT_EQ(saved.goal, "Thesis");
    EXPECT_EQ(saved.tray_time_display, "on_desk_time");
    EXPECT_EQ(saved.window_width, 900u);
    EXPECT_EQ(saved.window_height, 700u);
    EXPECT_EQ(f.menu(), "Pause Tracking|Dashboard|Show time[None|Focus time|*On desk time|Focus goal percentage]|Quit");
    EXPECT_EQ(f.shared.tray.tray_time_display->get(), TrayTimeDisplay::OnDeskTime);
}

}  // namespace
