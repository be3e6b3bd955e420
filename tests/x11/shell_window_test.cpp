// The window "main" of the real shell with the program's own page files:
// hidden at start while its page loads, its icon, hidden again on close, its size
// remembered, shown again by a second launch.
#include <sys/stat.h>

#include "app/main_window.hpp"
#include "app/shared_state.hpp"
#include "app/tray_images.hpp"
#include "settings/app_config.hpp"
#include "settings/app_settings.hpp"
#include "shell_support.hpp"
#include "support/sni_watcher.hpp"
#include "support/test_support.hpp"

// Last: Xlib defines macros (Status, Bool) that the headers above use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using shell_test::LiveShell;
using shell_test::pump_until;

constexpr const char* kTitle = "Pellmarsh Dashboard";

// The shell's set-up with its pages waiting for the tray (as the program
// starts), or loading with the windows.
platform::ShellConfig with_pages_after_tray(platform::ShellConfig config, bool after_tray) {
    config.pages_after_tray = after_tray;
    config.pages_after_tray_limit = std::chrono::minutes(5);  // never reached here
    return config;
}

struct App {
    explicit App(bool pages_after_tray = false)
        : context(settings::app_config::build_context(settings::app_config::embedded_page_files(),
                                                      settings::app_config::embedded_content_security_policy(),
                                                      "https://releases.example", "")
                      .value()),
          live(with_pages_after_tray(context.shell, pages_after_tray), app::dispatcher::command_table(),
               app::dispatcher::managed_values(
                   app::build_shared_state(settings::load_app_settings(), settings::AiSettings{}))) {}

    platform::Window& main() { return *live.shell->window("main"); }
    // The page's providers have asked for the tracking status and subscribed
    // to the program's events (the header and its provider both hear
    // "tracking-status-changed").
    bool page_is_listening() {
        return live.calls_of("get_tracking_status") >= 1 && live.calls_of("plugin:event|listen") >= 5;
    }
    GtkWidget* widget() { return GTK_WIDGET(shell_test::toplevel(kTitle)); }
    bool has_page() { return gtk_bin_get_child(GTK_BIN(widget())) != nullptr; }

    test::TempHome home;  // before the shell: the page's commands read it
    settings::app_config::AppContext context;
    LiveShell live;
};

// The one-copy claim of the running app `a`, made with the runtime folder
// `runtime` on the data folder `data`: another launch's ask shows its window.
app::desktop::InstanceClaim claim_as_the_running_copy(App& a, const std::filesystem::path& runtime,
                                                      const std::filesystem::path& data) {
    app::desktop::InstanceClaim claim;
    {
        test::EnvVar runtime_var("XDG_RUNTIME_DIR", runtime.string());
        claim = app::desktop::claim_single_instance(data);
    }
    if (claim.instance) {
        const auto handle = a.live.handle();
        claim.instance->watch([handle] { app::main_window::show_main_dashboard(handle); });
    }
    return claim;
}

// An app running as the one copy on a data folder of its own, claimed with
// the runtime folder `runtime`, the address it wrote into the lock file, and
// another runtime folder for launches from elsewhere.
struct RunningCopy {
    test::TempDir runtime;
    test::TempDir other_runtime;
    test::TempDir data;
    App a;
    app::desktop::InstanceClaim claim = claim_as_the_running_copy(a, runtime.path(), data.path());
    std::string address = test::read_text(data / "tarnwick.lock");
};

TEST(ShellWindow, StaysHiddenAtStartWhileTheEmbeddedPageLoadsAndTalks) {
    SKIP_WITHOUT_DISPLAY();
    App a;
    ASSERT_NE(a.live.shell->window("main"), nullptr);
    ASSERT_NE(a.widget(), nullptr);
    // The page's script ran: it asked for the tracking status and listens to the four events.
    ASSERT_TRUE(pump_until([&] { return a.page_is_listening(); }));
    EXPECT_TRUE(gtk_widget_get_realized(a.widget())) << "the X window exists";
    EXPECT_FALSE(gtk_widget_get_visible(a.widget()));
    EXPECT_FALSE(gtk_widget_get_mapped(a.widget()));

    WebKitWebView* view = shell_test::web_view(GTK_WINDOW(a.widget()));
    EXPECT_EQ(shell_test::eval(view, "return location.href;"), R"("pellmarsh://localhost/index.html")");
    // The shell's inline theme script runs: the policy allows it by its hash.
    const std::string theme = shell_test::eval(view, "return document.documentElement.className;");
    EXPECT_TRUE(theme == R"("light")" || theme == R"("dark")") << theme;
    EXPECT_EQ(shell_test::eval(view, "return (await fetch('/assets/none.js')).status;"), "404");
    EXPECT_EQ(shell_test::eval(view, "return (await window.__PELLMARSH__.invoke('get_app_settings')).goal;"),
              R"("Focused work and study")");
    EXPECT_EQ(shell_test::eval(view, "return typeof (await window.__PELLMARSH__.invoke('get_tracking_status')).is_tracking;"),
              R"("boolean")");
    // A rejection reaches the page as the error text.
    EXPECT_EQ(shell_test::eval(view, "try { await window.__PELLMARSH__.invoke('set_tracking_status', {}); } catch (e) { return e; }"),
              R"("invalid args `tracking` for command `set_tracking_status`: command set_tracking_status missing required key tracking")");
}

TEST(ShellWindow, CloseHidesTheWindowAndTheDashboardComesBack) {
    SKIP_WITHOUT_DISPLAY();
    App a;
    ASSERT_TRUE(pump_until([&] { return a.page_is_listening(); }));
    const std::size_t listens = a.live.calls_of("plugin:event|listen");
    app::main_window::install_window_event_handler(a.main(), util::make_flag(false));
    app::main_window::show_main_dashboard(a.live.handle());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(a.widget()); }));

    WebKitWebView* view = shell_test::web_view(GTK_WINDOW(a.widget()));
    ASSERT_EQ(shell_test::eval(view, "window.keep = 7; return 1;"), "1");
    gtk_window_close(GTK_WINDOW(a.widget()));  // as the title bar's close button does
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(a.widget()); }));
    EXPECT_NE(shell_test::toplevel(kTitle), nullptr) << "hidden, not destroyed";

    app::main_window::show_main_dashboard(a.live.handle());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(a.widget()); }));
    // The page kept its state: the same document, its listeners in place.
    EXPECT_EQ(shell_test::eval(view, "return window.keep;"), "7");
    EXPECT_EQ(a.live.calls_of("plugin:event|listen"), listens);
}

// The page rests its polls while the document is hidden: the window hidden
// in the tray must report "hidden" to it, and "visible" with a
// "visibilitychange" event each time it is shown or hidden again.
TEST(ShellWindow, TheHiddenWindowTellsThePageItIsHiddenAndEachChange) {
    SKIP_WITHOUT_DISPLAY();
    App a;
    ASSERT_TRUE(pump_until([&] { return a.page_is_listening(); }));
    WebKitWebView* view = shell_test::web_view(GTK_WINDOW(a.widget()));
    const auto state_is = [&](const std::string& state) {
        return pump_until([&] { return shell_test::eval(view, "return document.visibilityState;") == state; },
                          std::chrono::seconds(10));
    };
    EXPECT_TRUE(state_is(R"("hidden")")) << "loaded in the hidden window";
    ASSERT_EQ(shell_test::eval(view, R"(
        window.__changes = [];
        document.addEventListener('visibilitychange', () => window.__changes.push(document.visibilityState));
        return 1;)"),
              "1");

    app::main_window::install_window_event_handler(a.main(), util::make_flag(false));
    app::main_window::show_main_dashboard(a.live.handle());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(a.widget()); }));
    EXPECT_TRUE(state_is(R"("visible")"));
    gtk_window_close(GTK_WINDOW(a.widget()));  // hides it, as the title bar's close button does
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(a.widget()); }));
    EXPECT_TRUE(state_is(R"("hidden")"));
    EXPECT_EQ(shell_test::eval(view, "return window.__changes;"), R"(["visible","hidden"])");
}

// Task bars and window switchers read the window's icon from _NET_WM_ICON:
// the 32 x 32 bundle icon, each pixel as one ARGB number.
TEST(ShellWindow, CarriesTheBundleIconForTaskBarsAndWindowSwitchers) {
    SKIP_WITHOUT_DISPLAY();
    App a;
    GdkWindow* gdk_window = gtk_widget_get_window(a.widget());
    ASSERT_NE(gdk_window, nullptr);
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    gdk_display_sync(gdk_display);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window), XInternAtom(display, "_NET_WM_ICON", False), 0,
                                 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    std::vector<unsigned long> values;
    if (data) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);  // format 32 arrives as longs
        values.assign(longs, longs + count);
        XFree(data);
    }
    ASSERT_EQ(format, 32);
    ASSERT_EQ(values.size(), 2u + 32 * 32) << "one image";
    EXPECT_EQ(values[0], 32u);
    EXPECT_EQ(values[1], 32u);
    auto argb = [&](int x, int y) { return values[2 + static_cast<std::size_t>(y) * 32 + x] & 0xFFFFFFFFu; };
    EXPECT_EQ(argb(0, 0) >> 24, 0u) << "outside the rounded corner";
    EXPECT_EQ(argb(16, 2), 0xFF7C6CF5u) << "the violet square";
    EXPECT_EQ(argb(16, 16), 0xFFFFFFFFu) << "the centre dot";
    // Every pixel is the compiled-in icon's.
    const platform::TrayImage icon = settings::app_config::embedded_window_icon();
    ASSERT_EQ(icon.rgba.size(), 32u * 32 * 4);
    std::size_t differing = 0;
    for (int i = 0; i < 32 * 32; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(icon.rgba.data()) + i * 4;
        const unsigned long expected = (static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
        if (argb(i % 32, i / 32) != expected) ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ShellWindow, AResizeIsRememberedButNotTheOneCausedByTheSavedSize) {
    SKIP_WITHOUT_DISPLAY();
    App a;
    settings::AppSettings saved;
    saved.window_width = 1000;
    saved.window_height = 700;
    ASSERT_TRUE(settings::persist_app_settings(saved).ok());
    const auto file = a.home / ".tarnwick_app_settings.json";
    const ino_t before = inode_of(file);

    auto suppress = util::make_flag(false);
    app::main_window::apply_saved_window_geometry(a.main(), settings::load_app_settings(), suppress);
    app::main_window::install_window_event_handler(a.main(), suppress);
    app::main_window::show_main_dashboard(a.live.handle());
    ASSERT_TRUE(pump_until([&] { return !suppress->load(); })) << "the saved size caused no resize";
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(a.widget()), &w, &h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 700);
    EXPECT_EQ(inode_of(file), before) << "the program's own resize was not written";

    gtk_window_resize(GTK_WINDOW(a.widget()), 1100, 750);
    ASSERT_TRUE(pump_until([&] { return settings::load_app_settings().window_width == 1100u; }));
    EXPECT_EQ(settings::load_app_settings().window_height, 750u);
}

TEST(ShellWindow, WithoutAStoredSizeTheUsersFirstResizeIsRemembered) {
    SKIP_WITHOUT_DISPLAY();
    App a;
    auto suppress = util::make_flag(false);
    app::main_window::apply_saved_window_geometry(a.main(), settings::load_app_settings(), suppress);
    app::main_window::install_window_event_handler(a.main(), suppress);
    EXPECT_FALSE(suppress->load()) << "the window has the default size from the start";
    app::main_window::show_main_dashboard(a.live.handle());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(a.widget()); }));

    gtk_window_resize(GTK_WINDOW(a.widget()), 1100, 750);
    ASSERT_TRUE(pump_until([&] { return settings::load_app_settings().window_width == 1100u; }));
    EXPECT_EQ(settings::load_app_settings().window_height, 750u);
}

TEST(ShellWindow, ASecondLaunchShowsTheRunningWindow) {
    SKIP_WITHOUT_DISPLAY();
    test::TempDir runtime;
    test::TempDir data;
    test::EnvVar runtime_var("XDG_RUNTIME_DIR", runtime.path().string());
    App a;
    auto claim = app::desktop::claim_single_instance(data.path());
    ASSERT_TRUE(claim.go_on && claim.instance && claim.data_lock);
    const auto handle = a.live.handle();
    claim.instance->watch([handle] { app::main_window::show_main_dashboard(handle); });

    auto second = app::desktop::claim_single_instance(data.path());
    EXPECT_FALSE(second.go_on);
    EXPECT_EQ(second.exit_code, 0);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(a.widget()); }));
}

// A launch with another runtime folder (from a shell or a service rather
// than the desktop) on the same data folder finds the running copy through
// the data folder's lock, and never runs beside it.
TEST(ShellWindow, ALaunchWithAnotherRuntimeFolderOnTheSameDataIsNoSecondCopy) {
    SKIP_WITHOUT_DISPLAY();
    RunningCopy r;
    ASSERT_TRUE(r.claim.go_on && r.claim.instance && r.claim.data_lock);
    auto& [runtime, other_runtime, data, a, claim, address] = r;
    EXPECT_EQ(address.rfind(runtime.path().string() + "/", 0), 0u) << address;

    {
        test::EnvVar runtime_var("XDG_RUNTIME_DIR", other_runtime.path().string());
        auto second = app::desktop::claim_single_instance(data.path());
        EXPECT_FALSE(second.go_on);
        EXPECT_EQ(second.exit_code, 0);
        EXPECT_FALSE(second.instance || second.data_lock);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(a.widget()); }));
    }

    // The running copy's socket removed: it cannot be reached, and still no
    // second copy runs, nor does the launch change the lock file.
    ASSERT_TRUE(std::filesystem::remove(address));
    {
        test::EnvVar runtime_var("XDG_RUNTIME_DIR", other_runtime.path().string());
        testing::internal::CaptureStderr();
        auto third = app::desktop::claim_single_instance(data.path());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(third.go_on);
        EXPECT_EQ(third.exit_code, 1);
        EXPECT_EQ(err, "[Tarnwick] another copy of the program is running on " + data.path().string() +
                           " but cannot be reached; this copy ends\n");
        EXPECT_EQ(test::read_text(data / "tarnwick.lock"), address);
    }

    // Once the running copy is gone (its lock goes with it, however it
    // ended), the next launch runs.
    claim = {};
    test::EnvVar runtime_var("XDG_RUNTIME_DIR", other_runtime.path().string());
    auto next = app::desktop::claim_single_instance(data.path());
    EXPECT_TRUE(next.go_on && next.instance && next.data_lock);
    EXPECT_EQ(test::read_text(data / "tarnwick.lock").rfind(other_runtime.path().string() + "/", 0), 0u);
}

// A launch never cuts the running copy off. Cleaners of old files (in /tmp,
// where the runtime folder falls back) may remove its lock file there and
// leave its live socket: launches from that folder and from another one
// reach the running copy, which keeps its socket and stays reachable.
TEST(ShellWindow, ALaunchNeverRemovesTheSocketOfTheRunningCopy) {
    SKIP_WITHOUT_DISPLAY();
    RunningCopy r;
    ASSERT_TRUE(r.claim.go_on && r.claim.instance && r.claim.data_lock);
    auto& [runtime, other_runtime, data, a, claim, address] = r;
    struct stat socket_st {};
    ASSERT_EQ(::lstat(address.c_str(), &socket_st), 0) << address;
    ASSERT_TRUE(std::filesystem::remove(runtime / (app::desktop::instance_slot(data.path()) + ".lock")));

    struct Launch {
        const char* name;
        const test::TempDir& runtime;
    };
    const std::vector<Launch> launches = {
        {"from the running copy's runtime folder", runtime},
        {"from another runtime folder", other_runtime},
        {"from the running copy's runtime folder again", runtime},
        {"from another runtime folder again", other_runtime},
    };
    for (const auto& l : launches) {
        SCOPED_TRACE(l.name);
        gtk_widget_hide(a.widget());
        ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(a.widget()); }));
        test::EnvVar runtime_var("XDG_RUNTIME_DIR", l.runtime.path().string());
        testing::internal::CaptureStderr();
        auto launch = app::desktop::claim_single_instance(data.path());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(launch.go_on);
        EXPECT_EQ(launch.exit_code, 0);
        EXPECT_FALSE(launch.instance || launch.data_lock);
        EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(a.widget()); }));
        struct stat st {};
        ASSERT_EQ(::lstat(address.c_str(), &st), 0) << "the running copy's socket was removed";
        EXPECT_EQ(st.st_ino, socket_st.st_ino) << "the running copy's socket was replaced";
        EXPECT_EQ(test::read_text(data / "tarnwick.lock"), address);
    }
}

// At the program's start the page, and the web engine behind it, wait until
// the tray item is on the bus, so that the tray comes up first.
TEST(ShellWindow, WithThePageAfterTheTrayItLoadsOnceTheItemIsOnTheBus) {
    SKIP_WITHOUT_DISPLAY();
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    test::EnvVar bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    test::TempDir runtime;
    test::EnvVar runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    test::SniWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.wait_for([&](auto&) { return watcher.ready(); }));
    App a(/*pages_after_tray=*/true);
    ASSERT_NE(a.widget(), nullptr) << "the window exists at once";
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(a.has_page());
    EXPECT_EQ(a.live.calls_of("get_tracking_status"), 0u);

    platform::Tray& tray = *a.live.shell->tray();
    auto quit = tray.make_item("quit", "Quit");
    ASSERT_TRUE(quit.ok());
    auto menu = tray.make_menu({*quit});
    ASSERT_TRUE(menu.ok());
    platform::TrayIconOptions options;
    options.id = "tarnwick-tray";
    options.image = app::tray::tray_image(app::tray::TrayImageKind::Default);
    options.menu = *menu;
    ASSERT_TRUE(tray.make_icon(std::move(options)).ok());
    ASSERT_TRUE(pump_until([&] { return a.page_is_listening(); }));
    EXPECT_TRUE(watcher.item().has_value());
    EXPECT_TRUE(gtk_widget_get_realized(a.widget()));
    EXPECT_FALSE(gtk_widget_get_visible(a.widget()));
}

TEST(ShellWindow, WithThePageAfterTheTrayAWindowShownFirstLoadsItAtOnce) {
    SKIP_WITHOUT_DISPLAY();
    App a(/*pages_after_tray=*/true);
    EXPECT_FALSE(a.has_page());
    app::main_window::show_main_dashboard(a.live.handle());
    ASSERT_TRUE(pump_until([&] { return a.page_is_listening(); }));
    EXPECT_TRUE(gtk_widget_get_mapped(a.widget()));
}

}  // namespace
