// The X11 back end on a live display: one front-window read, and one
// capture's tool chain (window grab to PNG, JPEG copy, screen text).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/x11_window_system.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace {

bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

std::filesystem::path build_dir() {
    auto exe = platform::executable_path();
    return exe ? exe->parent_path() : std::filesystem::path(".");
}

int run_quiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A few busy windows of this process, the last one in front.
class Desk {
public:
    explicit Desk(int windows, int width, int height) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        long pid = getpid();
        for (int i = 0; i < windows; ++i) {
            Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40 + 30 * i, 40 + 20 * i,
                                           static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                           0xF0F0F0);
            XStoreName(display_, w, ("Bench window " + std::to_string(i)).c_str());
            XChangeProperty(display_, w, pid_atom, 6 /* CARDINAL */, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&pid), 1);
            XMapWindow(display_, w);
            windows_.push_back(w);
        }
        XSync(display_, False);
        platform::x11::X11WindowSystem ws;
        // Wait (bounded) until the window manager has the front one active.
        for (int i = 0; i < 500; ++i) {
            auto a = ws.active_window();
            if (a && a->number == static_cast<std::int64_t>(windows_.back())) break;
            usleep(10000);
        }
        paint(windows_.back(), width, height);
    }
    ~Desk() {
        if (display_) XCloseDisplay(display_);
    }
    Window front() const { return windows_.empty() ? 0 : windows_.back(); }

private:
    // Lines of small text, so that the picture compresses and reads like a real screen.
    void paint(Window w, int width, int height) {
        // Drawing before the window is shown would be lost: wait for it to be exposed.
        XSelectInput(display_, w, ExposureMask);
        XEvent ev;
        for (int i = 0; i < 500 && !XCheckTypedWindowEvent(display_, w, Expose, &ev); ++i) usleep(10000);
        cairo_surface_t* surface =
            cairo_xlib_surface_create(display_, w, DefaultVisual(display_, DefaultScreen(display_)), width, height);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 13);
        static const char* const words[] = {"focus", "report", "window", "capture", "daily", "goal", "review",
                                            "notes", "meeting", "draft", "budget", "design", "study", "chapter"};
        unsigned seed = 7;
        for (int y = 24; y < height - 10; y += 20) {
            std::string line;
            while (line.size() < static_cast<std::size_t>(width / 9)) {
                seed = seed * 1103515245u + 12345u;
                line += words[(seed >> 8) % (sizeof words / sizeof *words)];
                line += ' ';
            }
            cairo_move_to(cr, 12, y);
            cairo_show_text(cr, line.c_str());
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        XSync(display_, False);
    }

    Display* display_ = nullptr;
    std::vector<Window> windows_;
};

void BM_X11FrontWindowRead(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    Desk desk(static_cast<int>(state.range(0)), 400, 300);
    platform::x11::X11WindowSystem windows;
    for (auto _ : state) {
        auto front = windows.front_application();
        auto list = windows.window_list();
        benchmark::DoNotOptimize(front);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_X11FrontWindowRead)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_X11CaptureToolChain(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    Desk desk(1, 1440, 875);
    const auto dir = build_dir();
    const std::string png = "/tmp/pellmarsh-bench-" + std::to_string(getpid()) + ".png";
    const std::string jpg = "/tmp/pellmarsh-bench-" + std::to_string(getpid()) + ".jpg";
    const std::string id = std::to_string(desk.front());
    const int stage = static_cast<int>(state.range(0));  // 0 grab, 1 grab + convert, 2 grab + convert + text
    for (auto _ : state) {
        if (run_quiet({(dir / "screencapture").string(), "-x", "-t", "png", "-l", id, png}) != 0) {
            state.SkipWithError("screencapture failed");
            break;
        }
        if (stage >= 1) {
            run_quiet({(dir / "sips").string(), "-s", "format", "jpeg", "-s", "formatOptions", "35",
                       "--resampleWidth", "1280", png, "--out", jpg});
        }
        if (stage >= 2) run_quiet({(dir / "ocr").string(), png});
    }
    std::error_code ec;
    if (stage >= 1) state.counters["jpeg_bytes"] = static_cast<double>(std::filesystem::file_size(jpg, ec));
    state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(png, ec));
    std::filesystem::remove(png, ec);
    std::filesystem::remove(jpg, ec);
}
BENCHMARK(BM_X11CaptureToolChain)->ArgName("stage")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The stored copy of one capture of a 1280 x 865 window, as the capture
// pipeline makes it: the window grabbed to a PNG, then its JPEG copy at the
// first conversion's quality and width; each step alone and both together.
void BM_X11WindowCopy(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    Desk desk(1, 1280, 865);
    const auto dir = build_dir();
    const std::string png = "/tmp/pellmarsh-bench-copy-" + std::to_string(getpid()) + ".png";
    const std::string jpg = "/tmp/pellmarsh-bench-copy-" + std::to_string(getpid()) + ".jpg";
    const std::vector<std::string> grab = {(dir / "screencapture").string(), "-x", "-t", "png", "-l",
                                           std::to_string(desk.front()), png};
    const std::vector<std::string> convert = {(dir / "sips").string(), "-s", "format", "jpeg", "-s", "formatOptions",
                                              "35", "--resampleWidth", "1280", png, "--out", jpg};
    const int steps = static_cast<int>(state.range(0));  // 0 grab, 1 convert, 2 both
    if (run_quiet(grab) != 0) {
        state.SkipWithError("screencapture failed");
        return;
    }
    for (auto _ : state) {
        if (steps != 1 && run_quiet(grab) != 0) {
            state.SkipWithError("screencapture failed");
            break;
        }
        if (steps != 0 && run_quiet(convert) != 0) {
            state.SkipWithError("sips failed");
            break;
        }
    }
    std::error_code ec;
    state.SetLabel(steps == 0 ? "grab" : steps == 1 ? "convert" : "grab + convert");
    state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(png, ec));
    if (steps != 0) state.counters["jpeg_bytes"] = static_cast<double>(std::filesystem::file_size(jpg, ec));
    std::filesystem::remove(png, ec);
    std::filesystem::remove(jpg, ec);
}
BENCHMARK(BM_X11WindowCopy)->ArgName("steps")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
