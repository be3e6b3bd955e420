#include "platform/fake/fake_input_monitor.hpp"

namespace platform::fake {

void FakeInputMonitor::set_all_idle(double seconds) {
    std::lock_guard lock(mutex_);
    idle_.clear();
    default_idle_ = seconds;
}

void FakeInputMonitor::set_idle(InputEvent event, double seconds) {
    std::lock_guard lock(mutex_);
    idle_[event] = seconds;
}

void FakeInputMonitor::set_button(MouseButton button, bool down) {
    std::lock_guard lock(mutex_);
    (button == MouseButton::left ? left_down_ : right_down_) = down;
}

void FakeInputMonitor::set_position(PointerPosition position) {
    std::lock_guard lock(mutex_);
    position_ = position;
}

double FakeInputMonitor::seconds_since_last(InputEvent event) {
    ++idle_reads_;
    std::lock_guard lock(mutex_);
    auto it = idle_.find(event);
    return it == idle_.end() ? default_idle_ : it->second;
}

bool FakeInputMonitor::button_down(MouseButton button) {
    std::lock_guard lock(mutex_);
    return button == MouseButton::left ? left_down_ : right_down_;
}

PointerPosition FakeInputMonitor::pointer_position() {
    ++position_reads_;
    std::lock_guard lock(mutex_);
    return position_;
}

}  // namespace platform::fake
