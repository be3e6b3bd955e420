#include "x11/x11_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace x11test {

bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::filesystem::path tool(const std::string& name) { return std::filesystem::path(PELLMARSH_BUILD_DIR) / name; }

void write_desktop_entry(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    test::write_text(path, "[Desktop Entry]\nType=Application\n" + body);
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty()) {
            vars.erase(k);
        } else {
            vars[k] = v;
        }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    return env_strings;
}

RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, std::chrono::milliseconds limit) {
    RunResult result;
    std::vector<std::string> env_strings = environment_with(env);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    int spawn_error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawn_error != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = std::strerror(spawn_error);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    bool killed = false;
    while (open_pipes > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!killed && WIFEXITED(status)) {
        result.finished = true;
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

namespace {

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::optional<std::vector<unsigned long>> root_longs(Display* d, const char* property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom(d, property), 0, 1 << 16, False, type, &actual, &format,
                           &count, &after, &data) != Success ||
        actual != type || !data) {
        if (data) XFree(data);
        return std::nullopt;
    }
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> out(items, items + count);
    XFree(data);
    return out;
}

struct DisplayHandle {
    Display* d = XOpenDisplay(nullptr);
    ~DisplayHandle() {
        if (d) XCloseDisplay(d);
    }
};

}  // namespace

std::optional<Window> active_window() {
    DisplayHandle h;
    if (!h.d) return std::nullopt;
    auto v = root_longs(h.d, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!v || v->empty() || v->front() == None) return std::nullopt;
    return static_cast<Window>(v->front());
}

void name_active(Window w) {
    DisplayHandle h;
    if (!h.d) return;
    long value = static_cast<long>(w);
    XChangeProperty(h.d, DefaultRootWindow(h.d), atom(h.d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(h.d, False);
}

std::vector<Window> client_stacking() {
    DisplayHandle h;
    if (!h.d) return {};
    auto v = root_longs(h.d, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!v) return {};
    return std::vector<Window>(v->begin(), v->end());
}

TestWindow::TestWindow() : TestWindow(Options{}) {}

TestWindow::TestWindow(const Options& options) : options_(options) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), options.x, options.y,
                                  static_cast<unsigned>(options.width), static_cast<unsigned>(options.height), 0, 0,
                                  options.rgb);
    if (options.override_redirect) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attrs);
    }
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | USSize;
    size->x = options.x;
    size->y = options.y;
    size->width = options.width;
    size->height = options.height;
    XSetWMNormalHints(display_, window_, size);
    XFree(size);
    XClassHint hint{const_cast<char*>(options.instance.c_str()), const_cast<char*>(options.cls.c_str())};
    XSetClassHint(display_, window_, &hint);
    if (options.set_pid) set_pid(static_cast<long>(::getpid()));
    XSelectInput(display_, window_, ExposureMask);
    XStoreName(display_, window_, options.utf8_title ? "legacy name" : options.title.c_str());
    if (options.utf8_title) set_title(options.title);
    if (options.shown) XMapWindow(display_, window_);
    XFlush(display_);
}

TestWindow::~TestWindow() {
    if (!display_) return;
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void TestWindow::set_pid(long pid) {
    XChangeProperty(display_, window_, atom(display_, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XFlush(display_);
}

void TestWindow::set_wm_state(long state) {
    const Atom wm_state = atom(display_, "WM_STATE");
    long data[2] = {state, static_cast<long>(None)};  // the state and no icon window
    XChangeProperty(display_, window_, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data),
                    2);
    XSync(display_, False);
}

void TestWindow::draw_text(const std::string& text) {
    // Drawing is lost until the window is shown: wait until it can be seen.
    XEvent ev;
    wait_until([&] { return XCheckTypedWindowEvent(display_, window_, Expose, &ev) == True; });
    cairo_surface_t* surface = cairo_xlib_surface_create(
        display_, window_, DefaultVisual(display_, DefaultScreen(display_)), options_.width, options_.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 28);
    cairo_move_to(cr, 20, options_.height / 2.0);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    XSync(display_, False);
}

void TestWindow::set_title(const std::string& utf8) {
    XChangeProperty(display_, window_, atom(display_, "_NET_WM_NAME"), atom(display_, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    XFlush(display_);
}

bool TestWindow::wait_managed() {
    if (!display_) return false;
    // A window manager that is still starting may drop a map request; ask
    // again while the window is neither listed nor shown.
    auto next_map = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    return wait_until([&] {
        auto stack = client_stacking();
        const bool listed = std::find(stack.begin(), stack.end(), window_) != stack.end();
        XWindowAttributes attr;
        const int state = XGetWindowAttributes(display_, window_, &attr) ? attr.map_state : IsUnmapped;
        if (listed && state == IsViewable) return true;
        if (!listed && state == IsUnmapped && std::chrono::steady_clock::now() >= next_map) {
            XMapWindow(display_, window_);
            XFlush(display_);
            next_map = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        return false;
    });
}

bool TestWindow::activate() {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = atom(display_, "_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: honoured at once
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(display_);
    return wait_until([&] { return active_window() == window_; });
}

void TestWindow::iconify() {
    XIconifyWindow(display_, window_, DefaultScreen(display_));
    XFlush(display_);
}

std::pair<int, int> TestWindow::client_origin() {
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
}

void TestWindow::disconnect() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
}

unsigned long Picture::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (static_cast<unsigned long>(rgb[i]) << 16) | (static_cast<unsigned long>(rgb[i + 1]) << 8) | rgb[i + 2];
}

Picture load_picture(const std::filesystem::path& path) {
    Picture p;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
        if (error) g_error_free(error);
        return p;
    }
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    p.rgb.reserve(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const guchar* px = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
            p.rgb.insert(p.rgb.end(), px, px + 3);
        }
    }
    g_object_unref(pixbuf);
    return p;
}

void write_pattern_png(const std::filesystem::path& path, int width, int height, bool alpha) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.9, 0.2, 0.1);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.1, 0.3, 0.9);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    unsigned seed = 12345;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double x = (seed >> 8) % static_cast<unsigned>(width), y = (seed >> 4) % static_cast<unsigned>(height);
        cairo_set_source_rgb(cr, (seed % 7) / 7.0, (seed % 11) / 11.0, (seed % 13) / 13.0);
        cairo_rectangle(cr, x, y, 5 + seed % 60, 5 + (seed >> 3) % 40);
        cairo_fill(cr);
    }
    if (alpha) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, 0, 0, width / 2.0, height);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

void write_text_png(const std::filesystem::path& path, const std::string& text) {
    const int width = 1400, height = 160;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 48);
    cairo_move_to(cr, 30, 100);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

SyntheticInput::SyntheticInput() : display_(have_display() ? XOpenDisplay(nullptr) : nullptr) { release_buttons(); }

SyntheticInput::~SyntheticInput() {
    release_buttons();
    if (display_) XCloseDisplay(display_);
}

void SyntheticInput::release_buttons() {
    if (!display_) return;
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, CurrentTime);
    XSync(display_, False);
}

void SyntheticInput::key() {
    if (!display_) return;
    const KeyCode code = XKeysymToKeycode(display_, XK_Shift_L);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

void SyntheticInput::button(unsigned int button, bool down) {
    if (!display_) return;
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
    XFlush(display_);
}

void SyntheticInput::move_to(int x, int y) {
    if (!display_) return;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
}

void SyntheticInput::warp_to(int x, int y) {
    if (!display_) return;
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

}  // namespace x11test
