// The Linux tray back end on a private session bus, seen through our own
// StatusNotifierWatcher: the item with its id, label, icon and menu, changes
// reaching the bus only when something changed, marks set from code that
// report no event, clicks that do, and an item built while no host runs.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/tray_images.hpp"
#include "platform/linux/shell/appindicator_tray.hpp"
#include "support/sni_watcher.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app::tray::TrayImageKind;
using test::SniItem;

#define SKIP_WITHOUT_DISPLAY()                                       \
    do {                                                             \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display"; \
    } while (0)

void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

struct Menu {
    platform::MenuItemRef toggle, dashboard, none, focus, desk, goal, show_time, quit;
    platform::TrayMenuRef menu;
};

Menu build_menu(platform::Tray& tray) {
    Menu m;
    m.toggle = *tray.make_item("toggle", "Pause Tracking");
    m.dashboard = *tray.make_item("dashboard", "Dashboard");
    m.none = *tray.make_check_item("tray_time_none", "None", false);
    m.focus = *tray.make_check_item("tray_time_focus", "Focus time", true);
    m.desk = *tray.make_check_item("tray_time_desk", "On desk time", false);
    m.goal = *tray.make_check_item("tray_time_goal", "Focus goal percentage", false);
    m.show_time = *tray.make_submenu("Show time", {m.none, m.focus, m.desk, m.goal});
    m.quit = *tray.make_item("quit", "Quit");
    m.menu = *tray.make_menu({m.toggle, m.dashboard, m.show_time, m.quit});
    return m;
}

class AppIndicatorTray : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
        bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
        no_a11y_.emplace("NO_AT_BRIDGE", "1");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // The bus goes away before the process ends: that must not end it.
        session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(session_, nullptr);
        g_dbus_connection_set_exit_on_close(session_, FALSE);
        tray_ = platform::linux_shell::create_appindicator_tray();
    }

    void TearDown() override {
        tray_.reset();
        pump();
        if (session_) g_object_unref(session_);
    }

    platform::TrayIcon* make_icon(Menu& m) {
        platform::TrayIconOptions options;
        options.id = "tarnwick-tray";
        options.image = app::tray::tray_image(TrayImageKind::Default);
        options.menu = m.menu;
        options.on_menu_event = [this](const std::string& id) { events_.push_back(id); };
        auto icon = tray_->make_icon(std::move(options));
        EXPECT_TRUE(icon.ok()) << icon.error();
        return icon.ok() ? *icon : nullptr;
    }

    bool wait(test::SniWatcher& watcher, const std::function<bool(const SniItem&)>& condition) {
        return watcher.wait_for([&](const std::optional<SniItem>& i) { return i && i->read && i->menu_read && condition(*i); },
                                std::chrono::seconds(60), pump);
    }

    test::PrivateBus bus_;
    test::TempDir runtime_;
    std::optional<test::EnvVar> bus_env_, runtime_env_, no_a11y_;
    GDBusConnection* session_ = nullptr;
    std::unique_ptr<platform::Tray> tray_;
    std::vector<std::string> events_;
};

TEST_F(AppIndicatorTray, ItemShowsIdLabelIconAndMenuAndFollowsChanges) {
    test::SniWatcher watcher(bus_.address());
    ASSERT_TRUE(watcher.wait_for([&](auto&) { return watcher.ready(); }));
    Menu m = build_menu(*tray_);
    platform::TrayIcon* icon = make_icon(m);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(tray_->icon("tarnwick-tray"), icon);
    EXPECT_EQ(tray_->icon("other"), nullptr);

    ASSERT_TRUE(wait(watcher, [](const SniItem& i) { return i.icon_name == "tray-default"; }));
    SniItem item = *watcher.item();
    EXPECT_EQ(item.id, "tarnwick-tray");
    EXPECT_EQ(item.label, "");
    EXPECT_EQ(item.status, "Active");
    EXPECT_EQ(item.describe_menu(), "Pause Tracking|Dashboard|Show time[None|*Focus time|On desk time|Focus goal percentage]|Quit");
    const auto* desk = item.entry("Show time/On desk time");
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->toggle_type, "checkmark");
    EXPECT_TRUE(item.entry("Dashboard")->enabled);

    // The images live in a private folder that is the icon theme path.
    const fs::path folder = item.icon_theme_path;
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.parent_path(), runtime_.path());
    GdkPixbuf* png = gdk_pixbuf_new_from_file((folder / "tray-default.png").c_str(), nullptr);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(png), 36);
    EXPECT_EQ(gdk_pixbuf_get_height(png), 36);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(png));
    g_object_unref(png);

    // Title, icon, text and marks reach the bus.
    ASSERT_TRUE(icon->set_title("⚠︎ 1h 5m").ok());
    ASSERT_TRUE(icon->set_icon(app::tray::tray_image(TrayImageKind::Error)).ok());
    ASSERT_TRUE(m.toggle->set_text("Resume Blocked").ok());
    ASSERT_TRUE(m.desk->set_checked(true).ok());
    ASSERT_TRUE(m.focus->set_checked(false).ok());
    ASSERT_TRUE(wait(watcher, [](const SniItem& i) {
        return i.label == "⚠︎ 1h 5m" && i.icon_name == "tray-error" &&
               i.describe_menu() ==
                   "Resume Blocked|Dashboard|Show time[None|Focus time|*On desk time|Focus goal percentage]|Quit";
    })) << watcher.item()->to_json().dump();
    EXPECT_TRUE(fs::exists(folder / "tray-error.png"));
    // A mark set from code is no choice of the user's.
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(m.dashboard->set_checked(true).ok());

    // The same values again send nothing. The signals are counted between
    // two label changes that the watcher has seen: one item's signals reach
    // it in order, so whatever the item sent before the first is counted by
    // then, and whatever it sent between the two by the second.
    EXPECT_GE(watcher.signals("XAyatanaNewLabel"), 1);
    EXPECT_GE(watcher.signals("NewIcon"), 1);
    pump();  // work the tray library left for the main loop goes out first
    ASSERT_TRUE(icon->set_title("1h 6m").ok());
    ASSERT_TRUE(wait(watcher, [](const SniItem& i) { return i.label == "1h 6m"; }));
    pump();
    const int labels = watcher.signals("XAyatanaNewLabel");
    const int icons = watcher.signals("NewIcon");
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(icon->set_title("1h 6m").ok());
        ASSERT_TRUE(icon->set_icon(app::tray::tray_image(TrayImageKind::Error)).ok());
    }
    ASSERT_TRUE(icon->set_title("").ok());  // the second change
    ASSERT_TRUE(wait(watcher, [](const SniItem& i) { return i.label.empty(); }));
    EXPECT_EQ(watcher.signals("XAyatanaNewLabel"), labels + 1);
    EXPECT_EQ(watcher.signals("NewIcon"), icons);
}

TEST_F(AppIndicatorTray, ClicksReportTheItemIdAndFlipACheckMark) {
    test::SniWatcher watcher(bus_.address());
    ASSERT_TRUE(watcher.wait_for([&](auto&) { return watcher.ready(); }));
    Menu m = build_menu(*tray_);
    ASSERT_NE(make_icon(m), nullptr);
    ASSERT_TRUE(wait(watcher, [](const SniItem&) { return true; }));

    ASSERT_TRUE(watcher.click("Dashboard"));
    ASSERT_TRUE(watcher.wait_for([&](auto&) { return events_.size() == 1; }, std::chrono::seconds(60), pump));
    EXPECT_EQ(events_, std::vector<std::string>{"dashboard"});

    // A click on the checked entry reports it and flips its mark, as a native
    // menu does; the program puts the mark back from code, silently.
    ASSERT_TRUE(watcher.click("Show time/Focus time"));
    ASSERT_TRUE(watcher.wait_for([&](auto&) { return events_.size() == 2; }, std::chrono::seconds(60), pump));
    EXPECT_EQ(events_.back(), "tray_time_focus");
    ASSERT_TRUE(wait(watcher, [](const SniItem& i) { return !i.entry("Show time/Focus time")->checked; }));
    ASSERT_TRUE(m.focus->set_checked(true).ok());
    ASSERT_TRUE(wait(watcher, [](const SniItem& i) { return i.entry("Show time/Focus time")->checked; }));
    EXPECT_EQ(events_.size(), 2u);

    ASSERT_TRUE(watcher.click("Show time/On desk time"));
    ASSERT_TRUE(watcher.click("Quit"));
    ASSERT_TRUE(watcher.wait_for([&](auto&) { return events_.size() == 4; }, std::chrono::seconds(60), pump));
    EXPECT_EQ(events_, (std::vector<std::string>{"dashboard", "tray_time_focus", "tray_time_desk", "quit"}));
}

TEST_F(AppIndicatorTray, ItemIsBuiltWithoutAHostAndRegistersWhenOneComes) {
    Menu m = build_menu(*tray_);
    platform::TrayIcon* icon = make_icon(m);
    ASSERT_NE(icon, nullptr);
    pump();
    ASSERT_TRUE(icon->set_title("0h 0m").ok());
    ASSERT_TRUE(m.toggle->set_text("Resume Tracking").ok());
    pump();

    test::SniWatcher watcher(bus_.address());
    ASSERT_TRUE(wait(watcher, [](const SniItem& i) {
        return i.id == "tarnwick-tray" && i.label == "0h 0m" && i.describe_menu().rfind("Resume Tracking|", 0) == 0;
    }));
}

TEST_F(AppIndicatorTray, RefusesEntriesOfAnotherMenuAndBadImages) {
    Menu m = build_menu(*tray_);
    // An entry that already sits in a menu cannot join another.
    EXPECT_FALSE(tray_->make_menu({m.toggle}).ok());
    platform::TrayIconOptions options;
    options.id = "tarnwick-tray";
    options.menu = m.menu;
    options.image = platform::TrayImage{"tray-default", 36, 36, "short"};
    EXPECT_FALSE(tray_->make_icon(options).ok());
    options.image = platform::TrayImage{"../escape", 18, 18, app::tray::tray_image(TrayImageKind::Paused).rgba};
    EXPECT_FALSE(tray_->make_icon(options).ok());
    EXPECT_EQ(tray_->icon("tarnwick-tray"), nullptr);
}

TEST(TrayImageFolder, AFolderOpenToOthersOrALinkIsNotUsed) {
    test::TempDir runtime;
    test::EnvVar env("XDG_RUNTIME_DIR", runtime.path().string());
    auto first = platform::linux_shell::tray_image_folder();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, runtime.path() / "pellmarsh-tray");
    EXPECT_EQ(*platform::linux_shell::tray_image_folder(), *first);  // the same folder again

    fs::permissions(*first, fs::perms::all);
    auto second = platform::linux_shell::tray_image_folder();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*second, *first);
    EXPECT_EQ(second->parent_path(), runtime.path());
    EXPECT_EQ(fs::status(*second).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::remove(*first);
    test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), *first);
    auto third = platform::linux_shell::tray_image_folder();
    ASSERT_TRUE(third.ok());
    EXPECT_NE(*third, *first);
    EXPECT_FALSE(fs::is_symlink(*third));
}

}  // namespace
