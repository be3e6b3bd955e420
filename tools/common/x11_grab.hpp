#pragma once
// Pictures of what an X11 screen shows.
#include <X11/Xlib.h>

#include <optional>

#include "image.hpp"

namespace tools {

struct Rect {
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
};

// The part of `rect` (root coordinates) that lies on the screen; nothing
// when none does.
std::optional<Rect> clip_to_screen(Display* display, const Rect& rect);

// What the screen shows in `rect`, clipped to the screen; nothing when no
// part of it is on screen or the server refuses. The pixels come through
// memory shared with the server when it can share (a server on the same
// machine), else in its reply to a plain request.
std::optional<Image> grab_rect(Display* display, const Rect& rect);
// Each way alone; the shared one gives nothing also when the server cannot share.
std::optional<Image> grab_rect_shared(Display* display, const Rect& rect);
std::optional<Image> grab_rect_by_request(Display* display, const Rect& rect);

// The on-screen rectangle of the top-level window that holds `window` (its
// frame, decorations included); nothing when the window does not exist or is
// not shown.
std::optional<Rect> window_frame(Display* display, Window window);

// Makes protocol errors fail the call that caused them instead of ending the
// process (a one-shot tool has one connection and one thread).
void trap_x_errors();
// True when a protocol error happened since the last call.
bool take_x_error();

}  // namespace tools
