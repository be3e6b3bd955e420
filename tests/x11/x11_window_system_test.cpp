// The X11 window system against a real server and window manager.
#include <gtest/gtest.h>  // before Xlib

#include <X11/Xutil.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/front_window.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_window_system.hpp"
#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using platform::WindowInfo;
using platform::x11::X11WindowSystem;
using x11test::TestWindow;

std::optional<WindowInfo> find(const std::vector<WindowInfo>& list, Window w) {
    for (const auto& info : list) {
        if (info.number == static_cast<std::int64_t>(w)) return info;
    }
    return std::nullopt;
}

std::ptrdiff_t position_of(const std::vector<WindowInfo>& list, Window w) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const WindowInfo& i) { return i.number == static_cast<std::int64_t>(w); });
    return it == list.end() ? -1 : it - list.begin();
}

// The heap memory this process holds (Xlib allocates its queue with malloc).
std::int64_t heap_in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

// The bytes that wait unread on this process's sockets.
std::int64_t unread_socket_bytes() {
    std::int64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat st {};
        int unread = 0;
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && ::ioctl(fd, FIONREAD, &unread) == 0) total += unread;
    }
    return total;
}

// Moves `window` back and forth `times` times from a connection of its own,
// as another program would, and waits until the window manager has carried
// out the last move (each one it carries out is reported to the window's
// followers).
bool move_back_and_forth(TestWindow& window, int times) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XMoveWindow(d, window.id(), 300, 300);
    XSync(d, False);
    bool done = x11test::wait_until([&] { return window.client_origin().first >= 300; });
    for (int i = 0; i < times && done; ++i) XMoveWindow(d, window.id(), 300 + i % 2, 300);
    XMoveWindow(d, window.id(), 40, 40);
    XSync(d, False);
    XCloseDisplay(d);
    return done && x11test::wait_until([&] { return window.client_origin().first < 100; }, std::chrono::seconds(60));
}

// The reads that name the application of the window in front.
enum class Reader { front_application, active_window, window_list, focused_window };
constexpr Reader kReaders[] = {Reader::front_application, Reader::active_window, Reader::window_list,
                               Reader::focused_window};

const char* name_of(Reader reader) {
    switch (reader) {
        case Reader::front_application: return "front_application";
        case Reader::active_window: return "active_window";
        case Reader::window_list: return "window_list";
        case Reader::focused_window: return "focused_window";
    }
    return "";
}

// What `reader` says of `w`, the active window: the name and process id of
// its application. The focused window names no application: it is asked for
// `pid`'s window, and answers `pid` alone when that is `w`.
using Owner = std::pair<std::string, std::optional<std::int64_t>>;
std::optional<Owner> owner_by(X11WindowSystem& windows, Reader reader, Window w, std::int64_t pid) {
    const auto number = static_cast<std::int64_t>(w);
    switch (reader) {
        case Reader::front_application:
            if (auto front = windows.front_application()) return Owner{front->name, front->pid};
            break;
        case Reader::active_window:
            if (auto active = windows.active_window(); active && active->number == number) {
                return Owner{active->app_name, active->pid};
            }
            break;
        case Reader::window_list:
            if (auto list = windows.window_list()) {
                if (auto info = find(*list, w)) return Owner{info->owner_name.value_or(""), info->owner_pid};
            }
            break;
        case Reader::focused_window:
            if (auto focused = windows.focused_window(pid); focused && focused->number == number) {
                return Owner{"", pid};
            }
            break;
    }
    return std::nullopt;
}

// Expects `reader` to give `w`, the active window, to the application `name`
// of process `pid`.
void expect_owner(X11WindowSystem& windows, Reader reader, Window w, const std::string& name, std::int64_t pid) {
    const Owner expected{reader == Reader::focused_window ? std::string() : name, pid};
    EXPECT_EQ(owner_by(windows, reader, w, pid), expected) << name_of(reader);
}

// A window that a starting program makes after a closing one's window,
// shown and in front, was closed, and that takes the closed window's number;
// nothing when no new window took it in five tries. `while_in_front` runs
// with the closing window's number before it closes.
std::unique_ptr<TestWindow> window_with_a_closed_number(const TestWindow::Options& closing_opts,
                                                        const TestWindow::Options& starting_opts,
                                                        const std::function<void(Window)>& while_in_front) {
    // A connection held from before the test windows, so that it never takes
    // the range of numbers one of them leaves behind.
    auto observer = platform::x11::Connection::open();
    if (!observer) return nullptr;
    auto gone = [&](Window w) {
        observer->take_error();
        XWindowAttributes attr;
        return !XGetWindowAttributes(observer->display(), w, &attr) || observer->take_error() != 0;
    };
    // The server hands a leaving client's range to the next one that
    // connects when it is the lowest free one, and a program that makes the
    // same requests then gets the same numbers. Another client that comes or
    // goes in between may take it: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        TestWindow closing(closing_opts);
        if (!closing.wait_managed() || !closing.activate()) {
            ADD_FAILURE() << "the closing window was not shown in front";
            return nullptr;
        }
        const Window number = closing.id();
        while_in_front(number);
        closing.disconnect();
        if (!x11test::wait_until([&] { return gone(number); })) {
            ADD_FAILURE() << "the closing window stayed";
            return nullptr;
        }
        auto next = std::make_unique<TestWindow>(starting_opts);
        if (next->id() == number) return next;
    }
    return nullptr;
}

class X11WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        // No desktop entry names our test class unless a test writes one.
        windows_ = std::make_unique<X11WindowSystem>(std::vector<std::filesystem::path>{apps_.path()});
    }
    test::TempDir apps_;
    std::unique_ptr<X11WindowSystem> windows_;
};

TEST_F(X11WindowSystemTest, FindsANewWindowInFrontWithItsTitlePidAndBounds) {
    TestWindow::Options o;
    o.title = "Pellmarsh window — ünïcode";
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());

    auto front = windows_->front_application();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, ::getpid());
    EXPECT_EQ(front->name, "PellmarshX11Test");  // no desktop entry: the class

    auto list = windows_->window_list();
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->empty());
    const WindowInfo& top = list->front();
    EXPECT_EQ(top.number, static_cast<std::int64_t>(window.id()));
    EXPECT_EQ(top.title, o.title);
    EXPECT_EQ(top.owner_pid, ::getpid());
    EXPECT_EQ(top.owner_name, "PellmarshX11Test");
    EXPECT_EQ(top.layer, 0);

    // The frame holds the client area and the decorations around it.
    ASSERT_TRUE(top.frame);
    auto [cx, cy] = window.client_origin();
    EXPECT_LE(top.frame->x, cx);
    EXPECT_LT(top.frame->y, cy);  // a title bar above
    EXPECT_GE(top.frame->x + top.frame->width, cx + o.width);
    EXPECT_GE(top.frame->y + top.frame->height, cy + o.height);
    EXPECT_GT(top.frame->height, o.height);

    auto focused = windows_->focused_window(::getpid());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->number, static_cast<std::int64_t>(window.id()));
    EXPECT_EQ(focused->title, o.title);
}

TEST_F(X11WindowSystemTest, ListsWindowsFrontToBackAndFollowsActivation) {
    TestWindow::Options a_opts;
    a_opts.title = "Pellmarsh A";
    TestWindow a(a_opts);
    ASSERT_TRUE(a.wait_managed());
    TestWindow::Options b_opts;
    b_opts.title = "Pellmarsh B";
    b_opts.x = 260;
    TestWindow b(b_opts);
    ASSERT_TRUE(b.wait_managed());
    ASSERT_TRUE(b.activate());

    auto list = windows_->window_list();
    ASSERT_TRUE(list);
    ASSERT_GE(position_of(*list, a.id()), 0);
    EXPECT_LT(position_of(*list, b.id()), position_of(*list, a.id()));

    ASSERT_TRUE(a.activate());
    ASSERT_TRUE(x11test::wait_until([&] {
        auto l = windows_->window_list();
        return l && !l->empty() && l->front().number == static_cast<std::int64_t>(a.id());
    }));
    list = windows_->window_list();
    EXPECT_LT(position_of(*list, a.id()), position_of(*list, b.id()));
    auto focused = windows_->focused_window(::getpid());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "Pellmarsh A");
}

TEST_F(X11WindowSystemTest, FollowsTitleChangesAndReadsTheLegacyName) {
    TestWindow::Options o;
    o.title = "Legacy title only";
    o.utf8_title = false;
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    auto info = find(*windows_->window_list(), window.id());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Legacy title only");

    window.set_title("Renamed ✓");
    EXPECT_TRUE(x11test::wait_until([&] {
        auto i = find(*windows_->window_list(), window.id());
        return i && i->title == "Renamed ✓";
    }));
}

TEST_F(X11WindowSystemTest, LeavesOutMinimisedWindows) {
    TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(find(*windows_->window_list(), window.id()));
    window.iconify();
    EXPECT_TRUE(x11test::wait_until([&] { return !find(*windows_->window_list(), window.id()); }));
}

TEST_F(X11WindowSystemTest, NamesTheApplicationByItsDesktopEntry) {
    x11test::write_desktop_entry(apps_ / "PellmarshProbe.desktop", "Name=Pellmarsh Probe\nExec=true\n");
    TestWindow::Options o;
    o.cls = "PellmarshProbe";
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    auto front = windows_->front_application();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->name, "Pellmarsh Probe");
    auto active = windows_->active_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->app_name, "Pellmarsh Probe");
}

TEST_F(X11WindowSystemTest, NamesBrowsersByTheNamesTheyAreKnownBy) {
    const std::pair<const char*, const char*> entries[] = {
        {"firefox-esr.desktop", "Name=Firefox ESR\n"},
        {"chromium.desktop", "Name=Chromium Web Browser\nStartupWMClass=chromium\n"},
        {"brave-browser.desktop", "Name=Brave Web Browser\n"},
        {"google-chrome.desktop", "Name=Google Chrome\nStartupWMClass=Google-chrome\n"},
    };
    for (const auto& [file, body] : entries) {
        x11test::write_desktop_entry(apps_ / file, body);
    }
    struct Case {
        const char* instance;
        const char* cls;
        const char* name;
    };
    const Case cases[] = {
        {"Navigator", "firefox-esr", "Firefox"},
        {"chromium", "Chromium", "Chromium"},
        {"brave-browser", "Brave-browser", "Brave Browser"},
        {"chromium-browser", "Chromium-browser", "Chromium"},  // no entry: the class
        {"google-chrome", "Google-chrome", "Google Chrome"},
    };
    // All windows stay open, so that none takes the number of one gone.
    std::vector<std::unique_ptr<TestWindow>> open;
    for (const auto& c : cases) {
        TestWindow::Options o;
        o.instance = c.instance;
        o.cls = c.cls;
        o.title = std::string("Browser ") + c.cls;
        open.push_back(std::make_unique<TestWindow>(o));
        TestWindow& window = *open.back();
        ASSERT_TRUE(window.wait_managed()) << c.cls;
        ASSERT_TRUE(window.activate()) << c.cls;
        auto front = windows_->front_application();
        ASSERT_TRUE(front) << c.cls;
        EXPECT_EQ(front->name, c.name);
        auto active = windows_->active_window();
        ASSERT_TRUE(active) << c.cls;
        EXPECT_EQ(active->app_name, c.name);
        auto list = windows_->window_list();
        ASSERT_TRUE(list && !list->empty()) << c.cls;
        EXPECT_EQ(list->front().owner_name, std::string(c.name));
    }
}

TEST_F(X11WindowSystemTest, AWindowWithoutAProcessIdNamesNoFrontApplicationUntilItSetsOne) {
    TestWindow::Options o;
    o.set_pid = false;
    o.title = "No pid";
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    EXPECT_FALSE(windows_->front_application());
    // Still known as the active window, for the script fallback.
    auto active = windows_->active_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->title, "No pid");
    EXPECT_FALSE(active->pid);
    EXPECT_TRUE(active->frame);
    EXPECT_FALSE(windows_->focused_window(::getpid()));

    // A process id set later is seen.
    window.set_pid(::getpid());
    EXPECT_TRUE(x11test::wait_until([&] {
        auto front = windows_->front_application();
        return front && front->pid == ::getpid();
    }));
}

TEST_F(X11WindowSystemTest, WithoutAFrontApplicationTheFrontWindowIsKnownWithoutRunningTheScript) {
    TestWindow::Options o;
    o.set_pid = false;
    o.title = "Script fallback";
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    ASSERT_FALSE(windows_->front_application());
    int runs = 0;
    const auto got = capture::get_active_window(*windows_, [&](const std::string&) {
        ++runs;
        return std::string();
    });
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(got.app, "PellmarshX11Test");
    EXPECT_EQ(got.title, "Script fallback");
    EXPECT_EQ(got.window_number, static_cast<std::int64_t>(window.id()));
    EXPECT_TRUE(got.bounds);
}

TEST_F(X11WindowSystemTest, AWindowWithTheNumberOfAClosedProgramsWindowBelongsToItsOwnProgram) {
    const std::int64_t closing_pid = ::getpid();
    const std::int64_t starting_pid = ::getppid();
    TestWindow::Options closing_opts;
    closing_opts.cls = "PellmarshClosing";
    closing_opts.title = "Closing program";
    TestWindow::Options starting_opts;
    starting_opts.cls = "PellmarshStarting";
    starting_opts.title = "Starting program";
    starting_opts.set_pid = false;

    // Whichever read comes first after the number is taken again; the window
    // closes while the window system is asked, or while it stands by (tracking
    // off), when no end is reported to it.
    for (bool stands_by : {false, true}) {
        for (Reader first : kReaders) {
            SCOPED_TRACE(std::string(stands_by ? "closed while standing by, " : "") + "first read: " + name_of(first));
            X11WindowSystem windows(std::vector<std::filesystem::path>{apps_.path()});
            Window number = 0;
            auto starting = window_with_a_closed_number(closing_opts, starting_opts, [&](Window closing) {
                number = closing;
                for (Reader r : kReaders) expect_owner(windows, r, number, "PellmarshClosing", closing_pid);
                if (stands_by) windows.stand_by();
            });
            ASSERT_TRUE(starting) << "no new window took the number of the closed one";
            starting->set_pid(starting_pid);
            ASSERT_TRUE(starting->wait_managed());
            ASSERT_TRUE(starting->activate());

            expect_owner(windows, first, number, "PellmarshStarting", starting_pid);
            for (Reader r : kReaders) expect_owner(windows, r, number, "PellmarshStarting", starting_pid);
            EXPECT_FALSE(windows.focused_window(closing_pid));
        }
    }
}

TEST_F(X11WindowSystemTest, AWindowNamedActiveIsInFrontOnlyWhenTheWindowManagerManagesIt) {
    const std::int64_t pid = ::getpid();
    // A window its program has just made, not shown yet, under the number of
    // the front window that closed. The active number still names the closed
    // window, as it does until the window manager names another one (with
    // nothing else to focus, it may never do).
    auto window_under_a_closed_front_number = [&](X11WindowSystem& windows, bool stands_by) {
        TestWindow::Options starting;
        starting.cls = "PellmarshStarting";
        starting.shown = false;
        return window_with_a_closed_number({}, starting, [&](Window) {
            // Known as managed while it was in front.
            auto front = windows.front_application();
            EXPECT_TRUE(front && front->pid == pid);
            EXPECT_TRUE(windows.focused_window(pid));
            if (stands_by) windows.stand_by();
        });
    };
    struct Case {
        const char* name;
        bool in_front;
        // The window to be named active; `windows` may read before it is made.
        std::function<std::unique_ptr<TestWindow>(X11WindowSystem& windows)> make;
    };
    const Case cases[] = {
        {"override-redirect (a menu, a tooltip), even with WM_STATE", false,
         [](X11WindowSystem&) {
             TestWindow::Options o;
             o.override_redirect = true;
             auto w = std::make_unique<TestWindow>(o);
             w->set_wm_state(NormalState);
             return w;
         }},
        {"not taken by the window manager yet: no WM_STATE", false,
         [](X11WindowSystem&) {
             TestWindow::Options o;
             o.shown = false;
             return std::make_unique<TestWindow>(o);
         }},
        {"managed by the window manager", true,
         [](X11WindowSystem&) {
             auto w = std::make_unique<TestWindow>();
             return w->wait_managed() ? std::move(w) : nullptr;
         }},
        {"a new window, not managed yet, under the number of the front window that closed", false,
         [&](X11WindowSystem& windows) { return window_under_a_closed_front_number(windows, false); }},
        {"the same, the front window closing while the window system stood by", false,
         [&](X11WindowSystem& windows) { return window_under_a_closed_front_number(windows, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11WindowSystem windows(std::vector<std::filesystem::path>{apps_.path()});
        const auto window = c.make(windows);
        ASSERT_TRUE(window);
        XSync(window->display(), False);
        x11test::name_active(window->id());
        const auto number = static_cast<std::int64_t>(window->id());

        const auto front = windows.front_application();
        const auto active = windows.active_window();
        const auto focused = windows.focused_window(pid);
        ASSERT_EQ(x11test::active_window(), window->id()) << "the window manager named another window meanwhile";
        if (c.in_front) {
            ASSERT_TRUE(front);
            EXPECT_EQ(front->pid, pid);
            EXPECT_EQ(front->name, window->options().cls);
            ASSERT_TRUE(active);
            EXPECT_EQ(active->number, number);
            ASSERT_TRUE(focused);
            EXPECT_EQ(focused->number, number);
        } else {
            EXPECT_FALSE(front);
            EXPECT_FALSE(active);
            EXPECT_FALSE(focused);  // no other window of this process is on screen
            EXPECT_EQ(windows.script_fallback_answer(), "\n\n\n\n");
        }
    }
}

TEST_F(X11WindowSystemTest, MovesOfAKeptWindowWhileNotAskedDoNotGatherInMemory) {
    TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    struct Case {
        const char* name;
        bool stands_by;
    };
    const Case cases[] = {
        {"standing by while tracking is off", true},
        {"not asked for a while (a long step while tracking)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11WindowSystem windows(std::vector<std::filesystem::path>{apps_.path()});
        auto front = windows.front_application();  // the window is kept from now on
        ASSERT_TRUE(front);
        ASSERT_EQ(front->pid, ::getpid());
        if (c.stands_by) windows.stand_by();
        const std::int64_t held = heap_in_use();

        ASSERT_TRUE(move_back_and_forth(window, 100000));
        XSync(window.display(), False);
        // Standing by, nothing at all is sent to it, so the server holds nothing for it either.
        if (c.stands_by) {
            EXPECT_EQ(unread_socket_bytes(), 0);
        }

        front = windows.front_application();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->pid, ::getpid());
        // 100,000 moves taken into Xlib's queue would hold about 22 MB.
        EXPECT_LT(heap_in_use() - held, 3 << 20);
    }
}

TEST_F(X11WindowSystemTest, AnswersFromSeveralThreadsAtOnce) {
    TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto front = windows_->front_application();
                auto list = windows_->window_list();
                if (!front || front->pid != ::getpid() || !list || !find(*list, window.id())) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(X11WindowSystemNoDisplay, AnswersNothingWithoutADisplay) {
    test::EnvVar no_display("DISPLAY", std::nullopt);
    X11WindowSystem windows;
    EXPECT_FALSE(windows.front_application());
    EXPECT_FALSE(windows.window_list());
    EXPECT_FALSE(windows.focused_window(::getpid()));
    EXPECT_FALSE(windows.active_window());
}

TEST(X11WindowSystemNoDisplay, TheScriptsAnswerWithoutADisplayIsFourEmptyLines) {
    test::EnvVar no_display("DISPLAY", std::nullopt);
    X11WindowSystem windows;
    EXPECT_EQ(windows.script_fallback_answer(), "\n\n\n\n");
}

}  // namespace
