#pragma once
// Help for the tests that need an X display: a skip when there is none,
// windows of our own, tool runs with a deadline, and polling for a state.
// GoogleTest before Xlib, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace x11test {

bool have_display();

#define SKIP_WITHOUT_DISPLAY()                                              \
    do {                                                                    \
        if (!::x11test::have_display()) GTEST_SKIP() << "DISPLAY is not set"; \
    } while (0)

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Synthetic input through the server (XTest), like a real device's. The
// display is shared with the tests before and after this one, so no button
// is held when this starts or ends. Does nothing without a display.
class SyntheticInput {
public:
    SyntheticInput();
    ~SyntheticInput();
    SyntheticInput(const SyntheticInput&) = delete;
    SyntheticInput& operator=(const SyntheticInput&) = delete;
    bool ok() const { return display_ != nullptr; }
    void key();  // one press and release of Shift
    void button(unsigned int button, bool down);
    void move_to(int x, int y);
    // Puts the pointer at (x, y) as a program does, without a device event.
    void warp_to(int x, int y);

private:
    void release_buttons();
    Display* display_ = nullptr;
};

// A stand-in tool in the build folder.
std::filesystem::path tool(const std::string& name);

struct RunResult {
    bool finished = false;  // false: killed at the deadline, or could not start
    int exit_code = -1;
    std::string out;
    std::string err;
};

// This process's environment as "KEY=VALUE" texts with `env` applied: its
// entries replace or add variables; an empty value removes one.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& env);

// Runs `program` with `args`, standard input from /dev/null, collecting both
// outputs. `env` entries replace or add variables; an empty value removes one.
RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(60));

// Writes an application's desktop entry at `path` (its folders made as
// needed): the main group with Type=Application and the lines of `body`.
void write_desktop_entry(const std::filesystem::path& path, const std::string& body);

// A top-level window on its own connection, with a solid colour, a title, a
// class and this process's id, shown and managed by the window manager.
class TestWindow {
public:
    struct Options {
        std::string title = "Pellmarsh test window";
        std::string instance = "pellmarsh-x11-test";
        std::string cls = "PellmarshX11Test";
        int x = 200, y = 150, width = 320, height = 240;
        unsigned long rgb = 0x3366CC;
        bool set_pid = true;
        bool utf8_title = true;  // _NET_WM_NAME as well as WM_NAME
        bool shown = true;       // mapped at once (else the window manager never sees it)
        bool override_redirect = false;  // a menu's or a tooltip's: the window manager leaves it alone
    };
    TestWindow();
    explicit TestWindow(const Options& options);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    Window id() const { return window_; }
    Display* display() const { return display_; }
    const Options& options() const { return options_; }

    // Waits until the window manager lists the window and shows it.
    bool wait_managed();
    // Asks the window manager to activate the window and waits for it.
    bool activate();
    void set_title(const std::string& utf8);
    void set_pid(long pid);
    // Sets WM_STATE as a window manager does on the windows it manages.
    void set_wm_state(long state);
    // Draws `text` large, black on the window's colour, once the window shows.
    void draw_text(const std::string& text);
    void iconify();
    // The client area's top-left corner in root coordinates.
    std::pair<int, int> client_origin();
    // Ends the connection as an exiting program does, leaving the window to
    // the server to destroy.
    void disconnect();

private:
    Options options_;
    Display* display_ = nullptr;
    Window window_ = 0;
};

// The window the window manager names active, read on a fresh connection.
std::optional<Window> active_window();
// Names `w` active on the root, as the window manager does (or as its last
// word still does after the window it named is gone).
void name_active(Window w);
// The managed windows, bottom to top.
std::vector<Window> client_stacking();

// Reads a PNG or JPEG file: width, height and RGB bytes (empty when unreadable).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    unsigned long at(int x, int y) const;  // 0xRRGGBB
};
Picture load_picture(const std::filesystem::path& path);

// Writes a busy test picture (gradients and shapes) as PNG; with `alpha` its
// left half is transparent.
void write_pattern_png(const std::filesystem::path& path, int width, int height, bool alpha = false);
// Writes `text` in large black DejaVu Sans on white as PNG.
void write_text_png(const std::filesystem::path& path, const std::string& text);

}  // namespace x11test
