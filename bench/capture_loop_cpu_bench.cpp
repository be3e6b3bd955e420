// The collection loop of the real program under a display: tracking on,
// interval 3600 s, one window of ours in front, the fake AI proxy. After the
// first capture has landed, the CPU time of the loop's own thread
// ("collection-loop") over 60 s, first with the user idle, then with the
// user active (pointer moves and key presses through XTest). Reported as the
// share of one core ("idle_core_pct", "active_core_pct").
//
// Needs a display with a window manager (scripts/with-display.sh); skipped
// without one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/program_spawn.hpp"

#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

// Xlib last: its macros (None, Status...) clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/x11_window_system.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kMeasure = 60s;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program with its own home and runtime folder; killed when dropped.
class RunningProgram {
public:
    RunningProgram(const fs::path& home, const fs::path& runtime, const std::string& base_url)
        : pid_(bench_support::spawn_program({{"HOME", home.string()},
                                             {"XDG_RUNTIME_DIR", runtime.string()},
                                             {"PELLMARSH_API_BASE_URL", base_url}})) {}
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The id of the oldest thread named `name` (threads it starts inherit
    // the name), when there is one.
    std::optional<pid_t> thread_named(const std::string& name) const {
        std::optional<pid_t> oldest;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid_) / "task", ec)) {
            std::string comm = read_file(task.path() / "comm");
            while (!comm.empty() && comm.back() == '\n') comm.pop_back();
            const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
            if (comm == name && (!oldest || tid < *oldest)) oldest = tid;
        }
        return oldest;
    }

    // Nanoseconds the thread has run on a CPU (its scheduler statistics).
    std::optional<std::uint64_t> thread_cpu_ns(pid_t tid) const {
        std::istringstream in(read_file(fs::path("/proc") / std::to_string(pid_) / "task" / std::to_string(tid) /
                                        "schedstat"));
        std::uint64_t ns = 0;
        if (!(in >> ns)) return std::nullopt;
        return ns;
    }

private:
    pid_t pid_ = -1;
};

// One plain window of ours, mapped and in front.
class FrontWindow {
public:
    FrontWindow() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 900, 300, 0, 0, 0xFFFFFF);
        XStoreName(display_, window_, "Quarterly budget");
        XClassHint hint{const_cast<char*>("budget"), const_cast<char*>("BudgetBook")};
        XSetClassHint(display_, window_, &hint);
        Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        long pid = getpid();
        XChangeProperty(display_, window_, pid_atom, 6 /* CARDINAL */, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapRaised(display_, window_);
        XSync(display_, False);
        platform::x11::X11WindowSystem ws;
        for (int i = 0; i < 500; ++i) {
            auto a = ws.active_window();
            if (a && a->number == static_cast<std::int64_t>(window_)) {
                in_front_ = true;
                break;
            }
            if (i % 50 == 0) {
                // Ask the window manager, as a pager would, to bring it to the front.
                XEvent ev{};
                ev.xclient.type = ClientMessage;
                ev.xclient.window = window_;
                ev.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
                ev.xclient.format = 32;
                ev.xclient.data.l[0] = 2;
                ev.xclient.data.l[1] = CurrentTime;
                XSendEvent(display_, DefaultRootWindow(display_), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &ev);
                XFlush(display_);
            }
            usleep(10000);
        }
    }
    ~FrontWindow() {
        if (display_) XCloseDisplay(display_);
    }
    bool in_front() const { return in_front_; }

    // A user at work for `span`: the pointer moves every 100 ms and a key is
    // pressed every 400 ms, inside our window.
    void be_active_for(std::chrono::milliseconds span) {
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        const auto end = std::chrono::steady_clock::now() + span;
        for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
            XTestFakeMotionEvent(display_, -1, 300 + (step % 40) * 5, 200 + (step % 7) * 3, CurrentTime);
            if (step % 4 == 0) {
                XTestFakeKeyEvent(display_, shift, True, CurrentTime);
                XTestFakeKeyEvent(display_, shift, False, CurrentTime);
            }
            XFlush(display_);
            std::this_thread::sleep_for(100ms);
        }
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    bool in_front_ = false;
};

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

void BM_CollectionLoopThreadCpu(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no display (run under scripts/with-display.sh)");
        return;
    }
    test::TempDir home;
    test::TempDir runtime;
    test::write_text(home.path() / ".tarnwick_app_settings.json",
                     R"({"goal":"Prepare the quarterly budget","interval_secs":3600})");
    const std::string verdict = util::json::dump_compact(util::json::Value{{"category", "relevant"},
                                                                           {"relevance_score", 80},
                                                                           {"reason", "Budget work"},
                                                                           {"activity_label", "Budget"},
                                                                           {"human_signal", "typing"},
                                                                           {"human_confidence", 70}});
    test::FakeHttpServer proxy;
    test::serve_verdicts(proxy, verdict);

    FrontWindow window;
    if (!window.in_front()) {
        state.SkipWithError("our window did not come to the front");
        return;
    }
    double idle_pct = 0, active_pct = 0;
    for (auto _ : state) {
        RunningProgram program(home.path(), runtime.path(), proxy.url());
        const fs::path log = home.path() / ".tarnwick" / "capture_logs.jsonl";
        if (!wait_for([&] { return read_file(log).find("\"status\":\"success\"") != std::string::npos; }, 120s)) {
            state.SkipWithError("the first capture did not land");
            return;
        }
        const auto tid = program.thread_named("collection-loop");
        if (!tid) {
            state.SkipWithError("no thread named collection-loop");
            return;
        }
        // The user idle: nothing touched since the display started, at
        // least 30 s before the measurement begins.
        std::this_thread::sleep_for(35s);
        const auto idle_start = program.thread_cpu_ns(*tid);
        std::this_thread::sleep_for(kMeasure);
        const auto idle_end = program.thread_cpu_ns(*tid);
        window.be_active_for(std::chrono::duration_cast<std::chrono::milliseconds>(5s));  // settle into short ticks
        const auto active_start = program.thread_cpu_ns(*tid);
        window.be_active_for(std::chrono::duration_cast<std::chrono::milliseconds>(kMeasure));
        const auto active_end = program.thread_cpu_ns(*tid);
        if (!idle_start || !idle_end || !active_start || !active_end) {
            state.SkipWithError("the thread's figures could not be read");
            return;
        }
        const double span_ns = std::chrono::duration<double, std::nano>(kMeasure).count();
        idle_pct = static_cast<double>(*idle_end - *idle_start) / span_ns * 100.0;
        active_pct = static_cast<double>(*active_end - *active_start) / span_ns * 100.0;
    }
    state.counters["idle_core_pct"] = idle_pct;
    state.counters["active_core_pct"] = active_pct;
}
BENCHMARK(BM_CollectionLoopThreadCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
