#pragma once
// An input monitor whose answers the test sets by hand. Safe to set from the
// test's thread while a thread under test reads.
#include <atomic>
#include <map>
#include <mutex>

#include "platform/input_monitor.hpp"

namespace platform::fake {

class FakeInputMonitor final : public InputMonitor {
public:
    // Every kind of input reads as `seconds` idle.
    void set_all_idle(double seconds);
    void set_idle(InputEvent event, double seconds);
    void set_button(MouseButton button, bool down);
    void set_position(PointerPosition position);

    int idle_reads() const { return idle_reads_; }
    int position_reads() const { return position_reads_; }

    double seconds_since_last(InputEvent event) override;
    bool button_down(MouseButton button) override;
    PointerPosition pointer_position() override;

private:
    mutable std::mutex mutex_;
    std::map<InputEvent, double> idle_;
    double default_idle_ = 3600;
    bool left_down_ = false;
    bool right_down_ = false;
    PointerPosition position_;
    std::atomic<int> idle_reads_{0};
    std::atomic<int> position_reads_{0};
};

}  // namespace platform::fake
