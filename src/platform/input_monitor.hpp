#pragma once
// The user's keyboard and mouse, as the activity sampler and the input
// telemetry read them: how long ago each kind of input last happened, which
// mouse buttons are held, and where the pointer is. Every read is cheap.
#include <memory>

namespace platform {

// The kinds of input whose idle time is read.
enum class InputEvent {
    key_down,
    mouse_moved,
    left_mouse_down,
    right_mouse_down,
    scroll_wheel,
};

enum class MouseButton {
    left,
    right,
};

// A point in global screen coordinates (the top-left corner of the main
// screen is the origin).
struct PointerPosition {
    double x = 0;
    double y = 0;
};

class InputMonitor {
public:
    virtual ~InputMonitor() = default;

    // Seconds since the last input of that kind. When none has been seen,
    // the time since the monitor began watching (or since the user was last
    // active before that, when the platform can tell), never negative.
    virtual double seconds_since_last(InputEvent event) = 0;

    // Whether the button is held down now.
    virtual bool button_down(MouseButton button) = 0;

    // Where the pointer is now; (0, 0) when it cannot be read. A position
    // other than the one the previous read found counts as a mouse movement
    // from this read on, whatever moved the pointer (a device, a remote
    // desktop, a program), so readers take the position before the idle times.
    virtual PointerPosition pointer_position() = 0;
};

// The platform's own monitor: one per process, shared by every caller.
std::shared_ptr<InputMonitor> system_input_monitor();

}  // namespace platform
