// The real program's tray on a private session bus, seen and clicked through
// our own StatusNotifierWatcher: its menu and first label, pausing and
// resuming, a display choice that reaches the settings file, "Dashboard"
// showing the window, and "Quit" ending the program with exit code 0 after
// writing the input seconds it had not yet written.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The program's headers before Xlib, whose macros (Status, None...) clash with their names.
#include "settings/app_settings.hpp"
#include "support/fake_http_server.hpp"
#include "support/sni_watcher.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"

#include "program_support.hpp"
#include "x11_test_support.hpp"

#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using test::SniItem;

constexpr auto kLimit = std::chrono::seconds(30);

// Moves the pointer now and then, so that the program sees an active user.
class ActiveUser {
public:
    ActiveUser() : thread_([this] { run(); }) {}
    ~ActiveUser() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        int step = 1;
        while (!stop_) {
            XTestFakeRelativeMotionEvent(d, step, 0, CurrentTime);
            XFlush(d);
            step = -step;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        XCloseDisplay(d);
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Sessions {
    int open = 0;
    int closed = 0;
    std::string last_source;
};

Sessions sessions_of(const fs::path& home) {
    Sessions s;
    auto db = util::sqlite::Connection::open(home / ".tarnwick" / "tarnwick.db", false);
    auto st = db.prepare("SELECT ended_at IS NULL, coalesce(source, '') FROM tracking_sessions ORDER BY id");
    while (st.step()) {
        (st.int64(0) ? s.open : s.closed) += 1;
        s.last_source = st.text(1);
    }
    return s;
}

// Seconds of input (active and inactive) stored for windows titled `title`.
std::int64_t input_seconds_of(const fs::path& home, const std::string& title) {
    const fs::path file = home / ".tarnwick" / "tarnwick.db";
    if (!fs::exists(file)) return 0;
    auto db = util::sqlite::Connection::open(file, false);
    db.busy_timeout(std::chrono::seconds(5));
    auto st = db.prepare("SELECT coalesce(sum(active_seconds + inactive_seconds), 0) FROM window_activity_state "
                         "WHERE window_title = ?1");
    st.bind(1, title);
    st.step();
    return st.int64(0);
}

class ProgramTray : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
        watcher_ = std::make_unique<test::SniWatcher>(bus_.address());
        ASSERT_TRUE(watcher_->wait_for([&](auto&) { return watcher_->ready(); }));
    }

    std::unique_ptr<x11test::Program> start(std::map<std::string, std::string> env = {}) {
        env.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        env.emplace("NO_AT_BRIDGE", "1");
        auto program = std::make_unique<x11test::Program>(home_.path(), runtime_.path(), out_.path(), env);
        EXPECT_TRUE(program->started());
        return program;
    }

    bool wait(const std::function<bool(const SniItem&)>& condition) {
        return watcher_->wait_for(
            [&](const std::optional<SniItem>& i) { return i && i->read && i->menu_read && condition(*i); }, kLimit);
    }
    std::string state() {
        auto i = watcher_->item();
        return i ? i->to_json().dump() : "no item";
    }

    test::PrivateBus bus_;
    test::TempDir home_, runtime_, out_;
    std::unique_ptr<test::SniWatcher> watcher_;
};

TEST_F(ProgramTray, MenuToggleDisplayChoiceDashboardAndQuit) {
    ActiveUser user;
    auto program = start();
    ASSERT_TRUE(wait([](const SniItem& i) { return i.id == "tarnwick-tray"; })) << program->err();
    ASSERT_TRUE(wait([](const SniItem& i) {
        return i.describe_menu() == "Pause Tracking|Dashboard|Show time[None|*Focus time|On desk time|Focus goal percentage]|Quit" &&
               i.label == "0h 0m" && i.icon_name == "tray-default";
    })) << state();
    EXPECT_EQ(watcher_->item()->icon_theme_path, (runtime_.path() / "pellmarsh-tray").string());

    // Pause: the text, the icon, the line and the session.
    ASSERT_TRUE(watcher_->click("Pause Tracking"));
    ASSERT_TRUE(wait([](const SniItem& i) {
        return i.menu.front().label == "Resume Tracking" && i.icon_name == "tray-paused";
    })) << state();
    ASSERT_TRUE(x11test::wait_until([&] { return program->out().find("[Tray] Tracking: false\n") != std::string::npos; }));
    auto sessions = sessions_of(home_.path());
    EXPECT_EQ(sessions.open, 0);
    EXPECT_EQ(sessions.closed, 1);

    // Resume.
    ASSERT_TRUE(watcher_->click("Resume Tracking"));
    ASSERT_TRUE(wait([](const SniItem& i) {
        return i.menu.front().label == "Pause Tracking" && i.icon_name == "tray-default";
    })) << state();
    ASSERT_TRUE(x11test::wait_until([&] { return program->out().find("[Tray] Tracking: true\n") != std::string::npos; }));
    sessions = sessions_of(home_.path());
    EXPECT_EQ(sessions.open, 1);
    EXPECT_EQ(sessions.last_source, "tray_toggle");

    // A display choice: the settings file, the check marks and the title.
    ASSERT_TRUE(watcher_->click("Show time/Focus goal percentage"));
    ASSERT_TRUE(wait([](const SniItem& i) {
        return i.label == "0%" &&
               i.describe_menu() == "Pause Tracking|Dashboard|Show time[None|Focus time|On desk time|*Focus goal percentage]|Quit";
    })) << state();
    const auto saved = util::json::parse(test::read_text(home_.path() / ".tarnwick_app_settings.json")).value();
    EXPECT_EQ(saved["tray_time_display"], "focus_goal_pct");
    EXPECT_EQ(saved["tray_show_working_time"], false);

    // The dashboard.
    EXPECT_NE(x11test::dashboard_map_state(program->pid()), IsViewable);
    ASSERT_TRUE(watcher_->click("Dashboard"));
    EXPECT_TRUE(x11test::wait_until([&] { return x11test::dashboard_map_state(program->pid()) == IsViewable; }, kLimit));

    // Quit: exit code 0, the session left open, the item gone from the bus.
    ASSERT_TRUE(watcher_->click("Quit"));
    EXPECT_EQ(program->wait_exit(kLimit), 0) << program->err();
    EXPECT_EQ(sessions_of(home_.path()).open, 1);
    EXPECT_TRUE(watcher_->wait_for([](const std::optional<SniItem>& i) { return !i.has_value(); }, kLimit));
}

TEST_F(ProgramTray, StartsWithTheSavedDisplay) {
    settings::AppSettings settings;
    settings.tray_time_display = "on_desk_time";
    test::write_text(home_.path() / ".tarnwick_app_settings.json",
                     util::json::dump_pretty(settings::app_settings_to_json(settings)));
    auto program = start();
    ASSERT_TRUE(wait([](const SniItem& i) {
        return i.describe_menu() == "Pause Tracking|Dashboard|Show time[None|Focus time|*On desk time|Focus goal percentage]|Quit" &&
               i.label == "0h 0m";
    })) << state();
}

TEST_F(ProgramTray, QuitWritesTheInputSecondsCountedSinceTheLastWrite) {
    // Interval captures far apart, every answer from the fake proxy.
    test::write_text(home_.path() / ".tarnwick_app_settings.json", R"({"interval_secs":3600})");
    test::FakeHttpServer proxy;
    const std::string verdict = R"({"content":"{\"category\":\"relevant\",\"relevance_score\":80}"})";
    proxy.set_fallback_for("/v1/chat/completions", test::FakeReply::json(200, verdict));
    proxy.set_fallback_for("/health", test::FakeReply::json(200, "{}"));
    ActiveUser user;
    x11test::TestWindow::Options first;
    first.title = "Before the quit test";
    x11test::TestWindow before(first);
    ASSERT_TRUE(before.wait_managed() && before.activate());
    auto program = start({{"PELLMARSH_API_BASE_URL", proxy.url()}, {"PELLMARSH_API_SECRET", ""}});
    ASSERT_TRUE(wait([](const SniItem& i) { return i.id == "tarnwick-tray"; })) << program->err();
    // The first capture is over: the loop samples the window in front every second.
    const fs::path log = home_.path() / ".tarnwick" / "capture_logs.jsonl";
    ASSERT_TRUE(x11test::wait_until([&] { return fs::exists(log) && !test::read_text(log).empty(); }, kLimit));

    // A window that comes to the front a few seconds before the quit: its
    // input seconds are still open (they are written every 10 s) when the
    // program quits, and no capture of it is due.
    x11test::TestWindow::Options last;
    last.title = "Quit test";
    last.x = 260;
    x11test::TestWindow window(last);
    ASSERT_TRUE(window.wait_managed() && window.activate());
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_TRUE(watcher_->click("Quit"));
    EXPECT_EQ(program->wait_exit(kLimit), 0) << program->err();
    EXPECT_GE(input_seconds_of(home_.path(), "Quit test"), 2);
}

}  // namespace
