#include "platform/linux/x11_input_monitor.hpp"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::x11 {
namespace {

int index_of(InputEvent e) { return static_cast<int>(e); }

bool mask_has(const XIValuatorState& v, int bit) {
    return bit < v.mask_len * 8 && XIMaskIsSet(v.mask, bit);
}

bool mask_any(const XIValuatorState& v) {
    for (int i = 0; i < v.mask_len; ++i) {
        if (v.mask[i]) return true;
    }
    return false;
}

std::optional<std::int64_t> screen_saver_idle_ms(Connection& c) {
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(c.display(), &event_base, &error_base)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<std::int64_t> idle;
    if (XScreenSaverQueryInfo(c.display(), c.root(), info) && c.take_error() == 0) {
        idle = static_cast<std::int64_t>(info->idle);
    }
    XFree(info);
    return idle;
}

}  // namespace

X11InputMonitor::X11InputMonitor() : start_(std::chrono::steady_clock::now()) {
    for (auto& t : last_ns_) t.store(0);
    auto conn = Connection::open();
    if (!conn) return;

    // Until an event of a kind arrives, count from the user's last input of
    // any kind when the server can tell, else from now.
    const bool has_screen_saver = [&] {
        auto idle = screen_saver_idle_ms(*conn);
        if (!idle) return false;
        for (auto& t : last_ns_) t.store(-*idle * 1'000'000);
        return true;
    }();

    int event_base = 0, error_base = 0, major = 2, minor = 2;
    // Raw events reach a client that grabs nothing from version 2.1 on.
    bool has_xi2 = XQueryExtension(conn->display(), "XInputExtension", &xi_opcode_, &event_base, &error_base) &&
                   XIQueryVersion(conn->display(), &major, &minor) == Success && conn->take_error() == 0 &&
                   (major > 2 || (major == 2 && minor >= 1));
    if (has_xi2) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(conn->display(), conn->root(), &mask, 1);
        XSync(conn->display(), False);
        has_xi2 = conn->take_error() == 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0;
    }
    if (has_xi2) {
        // The buttons held now; from here on the raw events keep them.
        query_pointer(*conn, true);
        listener_conn_ = std::move(conn);
        poll_conn_ = Connection::open();
        source_ = Source::raw_events;
        listener_ = std::thread([this] {
            // A name of its own, not the one inherited from whichever thread
            // first asked for the monitor.
            pthread_setname_np(pthread_self(), "input-events");
            listen();
        });
        return;
    }
    if (has_screen_saver) source_ = Source::screen_saver;
    poll_conn_ = std::move(conn);
}

X11InputMonitor::~X11InputMonitor() {
    if (listener_.joinable()) {
        const char byte = 1;
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        listener_.join();
    }
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

std::int64_t X11InputMonitor::now_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
}

void X11InputMonitor::note(InputEvent event, std::int64_t now) {
    last_ns_[index_of(event)].store(now, std::memory_order_relaxed);
}

void X11InputMonitor::query_pointer(Connection& c, bool with_buttons) {
    Window root_return = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(c.display(), c.root(), &root_return, &child, &rx, &ry, &wx, &wy, &mask) ||
        c.take_error() != 0) {
        return;
    }
    if (with_buttons) {
        left_.store((mask & Button1Mask) != 0, std::memory_order_relaxed);
        right_.store((mask & Button3Mask) != 0, std::memory_order_relaxed);
    }
    std::lock_guard lock(position_mutex_);
    const PointerPosition now{static_cast<double>(rx), static_cast<double>(ry)};
    // The first look finds where the pointer is; it did not move.
    const bool moved = looked_ && (now.x != position_.x || now.y != position_.y);
    looked_ = true;
    position_ = now;
    if (moved) note(InputEvent::mouse_moved, now_ns());
}

void X11InputMonitor::listen() {
    Display* d = listener_conn_->display();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        // Events already read into Xlib's queue would not wake poll().
        bool pointer_changed = false;
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode_) continue;
            if (!XGetEventData(d, &ev.xcookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
            const std::int64_t now = now_ns();
            switch (ev.xcookie.evtype) {
                case XI_RawKeyPress:
                    note(InputEvent::key_down, now);
                    break;
                // The buttons follow these events alone: a look at the pointer
                // that the server answered just before a press or a release
                // (another thread's, say) would undo it, and nothing would put
                // it right while the button stays as it is.
                case XI_RawButtonPress:
                    if (raw->detail == 1) {
                        note(InputEvent::left_mouse_down, now);
                        left_.store(true, std::memory_order_relaxed);
                    } else if (raw->detail == 3) {
                        note(InputEvent::right_mouse_down, now);
                        right_.store(true, std::memory_order_relaxed);
                    } else if (raw->detail >= 4 && raw->detail <= 7) {
                        note(InputEvent::scroll_wheel, now);  // wheel steps arrive as buttons 4 to 7
                    }
                    break;
                case XI_RawButtonRelease:
                    if (raw->detail == 1) {
                        left_.store(false, std::memory_order_relaxed);
                    } else if (raw->detail == 3) {
                        right_.store(false, std::memory_order_relaxed);
                    }
                    break;
                case XI_RawMotion:
                    // Axes 0 and 1 move the pointer; the others are smooth-scroll axes.
                    if (mask_has(raw->valuators, 0) || mask_has(raw->valuators, 1)) {
                        note(InputEvent::mouse_moved, now);
                        pointer_changed = true;
                    } else if (mask_any(raw->valuators)) {
                        note(InputEvent::scroll_wheel, now);
                    }
                    break;
                default:
                    break;
            }
            XFreeEventData(d, &ev.xcookie);
        }
        // One look at the pointer per batch of events, however many moved it.
        // Events that arrive while it waits for the answer are read into the
        // queue, where poll() would not see them: drain again first.
        if (pointer_changed) {
            query_pointer(*listener_conn_, false);
            continue;
        }

        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
    }
}

double X11InputMonitor::seconds_since_last(InputEvent event) {
    const std::int64_t since_noted = now_ns() - last_ns_[index_of(event)].load(std::memory_order_relaxed);
    if (source_ == Source::screen_saver) {
        std::lock_guard lock(poll_mutex_);
        if (auto idle = screen_saver_idle_ms(*poll_conn_)) {
            // The server's idle time leaves out moves that no device made.
            std::int64_t idle_ns = *idle * 1'000'000;
            if (event == InputEvent::mouse_moved) idle_ns = std::min(idle_ns, since_noted);
            return idle_ns > 0 ? static_cast<double>(idle_ns) / 1e9 : 0.0;
        }
    }
    return since_noted > 0 ? static_cast<double>(since_noted) / 1e9 : 0.0;
}

bool X11InputMonitor::button_down(MouseButton button) {
    if (source_ != Source::raw_events) {
        std::lock_guard lock(poll_mutex_);
        if (poll_conn_) query_pointer(*poll_conn_, true);
    }
    return (button == MouseButton::left ? left_ : right_).load(std::memory_order_relaxed);
}

PointerPosition X11InputMonitor::pointer_position() {
    {
        std::lock_guard lock(poll_mutex_);
        if (poll_conn_) query_pointer(*poll_conn_, source_ != Source::raw_events);
    }
    std::lock_guard lock(position_mutex_);
    return position_;
}

}  // namespace platform::x11

namespace platform {

std::shared_ptr<InputMonitor> system_input_monitor() {
    // One for the whole process, never torn down: the sampler thread is not
    // joined and may read it until the process ends.
    static auto* instance = new std::shared_ptr<x11::X11InputMonitor>(std::make_shared<x11::X11InputMonitor>());
    return *instance;
}

}  // namespace platform
