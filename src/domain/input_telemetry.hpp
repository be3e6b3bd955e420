#pragma once
// The keyboard and mouse snapshot taken when a window is captured; it goes
// with the capture to the classification prompt and into a deferred job.

namespace domain::input_telemetry {

struct InputTelemetry {
    double keyboard_idle_secs = 0.0;  // seconds since the last key press
    double mouse_idle_secs = 0.0;     // seconds since the last move, left or right click
    double mouse_dx = 0.0;            // pointer movement since the caller's previous snapshot
    double mouse_dy = 0.0;
    double mouse_distance = 0.0;      // length of that movement
    bool click_activity = false;      // a left/right button went down under 1.2 s ago, or is held
    friend bool operator==(const InputTelemetry&, const InputTelemetry&) = default;
};

}  // namespace domain::input_telemetry
