#pragma once
// Keyboard and mouse activity on an X11 display. A listener thread takes the
// server's raw input events (XInput2) and keeps the time of the last event of
// each kind and the buttons, so that those reads cost no round trip to the
// server. Without XInput2 the idle time comes from the screen-saver extension
// (one round trip per read).
//
// Absolute pointer moves (a remote desktop, a virtual machine's pointer, a
// warp) come with no raw event, so the pointer position is asked of the
// server at every read, and a position that differs from the last one seen
// counts as a movement at that moment.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/input_monitor.hpp"
#include "platform/linux/x11_display.hpp"

namespace platform::x11 {

class X11InputMonitor final : public InputMonitor {
public:
    // Connects to the display named by DISPLAY; without one every idle time is
    // the time since construction, no button is down and the pointer is at
    // (0, 0).
    X11InputMonitor();
    ~X11InputMonitor() override;
    X11InputMonitor(const X11InputMonitor&) = delete;
    X11InputMonitor& operator=(const X11InputMonitor&) = delete;

    double seconds_since_last(InputEvent event) override;
    bool button_down(MouseButton button) override;
    PointerPosition pointer_position() override;

    enum class Source { none, raw_events, screen_saver };
    Source source() const { return source_; }

private:
    static constexpr int kKinds = 5;

    void listen();
    // Reads the pointer, and its buttons when `with_buttons`; a new position
    // is noted as a movement.
    void query_pointer(Connection& c, bool with_buttons);
    void note(InputEvent event, std::int64_t now_ns);
    std::int64_t now_ns() const;

    const std::chrono::steady_clock::time_point start_;
    Source source_ = Source::none;

    // Raw events: the listener's own connection and its wake-up pipe.
    std::unique_ptr<Connection> listener_conn_;
    int xi_opcode_ = 0;
    int wake_[2] = {-1, -1};
    std::thread listener_;

    // A connection shared by the readers: the pointer position, and the
    // idle time and buttons without raw events.
    std::mutex poll_mutex_;
    std::unique_ptr<Connection> poll_conn_;

    std::atomic<std::int64_t> last_ns_[kKinds];  // steady-clock time of the last event, from start_
    std::atomic<bool> left_{false};
    std::atomic<bool> right_{false};
    std::mutex position_mutex_;
    PointerPosition position_;  // the last one seen
    bool looked_ = false;       // whether the pointer has been read at all
};

}  // namespace platform::x11
