#pragma once
// What the program needs to know of the desktop's windows: the on-screen
// window list front to back, the front application, and the focused window
// of a process. The front-window detection builds on these three reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A window's frame on screen, in points, as the window system reports it.
struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One entry of the on-screen window list. A value the window system does
// not give (or gives in another form) is absent.
struct WindowInfo {
    std::optional<std::int64_t> owner_pid;
    std::optional<std::string> owner_name;
    std::optional<std::int64_t> layer;  // 0 for ordinary application windows
    std::optional<std::string> title;
    std::optional<std::int64_t> number;
    std::optional<WindowFrame> frame;
};

// The application in front.
struct FrontApplication {
    std::int64_t pid = 0;
    std::string name;  // its human name, "" when it has none
};

// The focused window of a process, as far as it can be read.
struct FocusedWindow {
    std::optional<std::string> title;
    std::optional<std::int64_t> number;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The front application, or nothing when the window system names none.
    virtual std::optional<FrontApplication> front_application() = 0;

    // The on-screen windows, front to back, without desktop elements; nothing
    // when the list cannot be read.
    virtual std::optional<std::vector<WindowInfo>> window_list() = 0;

    // The focused window of the process `pid`, or nothing when the process has
    // none or it cannot be read.
    virtual std::optional<FocusedWindow> focused_window(std::int64_t pid) = 0;

    // When no front application is named, the front window is asked of the
    // desktop's script (System Events). A window system that already knows
    // the script's answer gives it here, so that no process is started for
    // it: four lines, the application's name, the window's title, its number
    // and its bounds "x,y,width,height". Nothing when it does not know.
    virtual std::optional<std::string> script_fallback_answer() { return std::nullopt; }

    // The caller will not ask for a while (tracking is off). A window system
    // that follows windows between reads stops following them, so that
    // nothing gathers for it meanwhile, however long that lasts and however
    // busy the desktop; the next read starts afresh.
    virtual void stand_by() {}
};

// The platform's own window system.
std::shared_ptr<WindowSystem> system_window_system();

}  // namespace platform
