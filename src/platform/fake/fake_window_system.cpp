#include "platform/fake/fake_window_system.hpp"

namespace platform::fake {

std::optional<FrontApplication> FakeWindowSystem::front_application() {
    ++front_reads;
    return front;
}

std::optional<std::vector<WindowInfo>> FakeWindowSystem::window_list() {
    ++list_reads;
    return windows;
}

std::optional<FocusedWindow> FakeWindowSystem::focused_window(std::int64_t pid) {
    ++focused_reads;
    auto it = focused.find(pid);
    if (it == focused.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeWindowSystem::script_fallback_answer() {
    ++script_answer_reads;
    return script_answer;
}

void FakeWindowSystem::stand_by() { ++stand_bys; }

}  // namespace platform::fake
