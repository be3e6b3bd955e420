#pragma once
// A window system whose answers the test sets by hand; it counts the reads.
#include <map>

#include "platform/window_system.hpp"

namespace platform::fake {

class FakeWindowSystem final : public WindowSystem {
public:
    std::optional<FrontApplication> front;
    std::optional<std::vector<WindowInfo>> windows = std::vector<WindowInfo>{};
    std::map<std::int64_t, FocusedWindow> focused;  // by pid; a missing pid has none
    std::optional<std::string> script_answer;        // none: the script has to be run

    int front_reads = 0;
    int list_reads = 0;
    int focused_reads = 0;
    int script_answer_reads = 0;
    int stand_bys = 0;

    std::optional<FrontApplication> front_application() override;
    std::optional<std::vector<WindowInfo>> window_list() override;
    std::optional<FocusedWindow> focused_window(std::int64_t pid) override;
    std::optional<std::string> script_fallback_answer() override;
    void stand_by() override;
};

}  // namespace platform::fake
