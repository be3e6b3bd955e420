#include "platform/linux/x11_screen_access.hpp"

#include <X11/Xutil.h>

namespace platform::x11 {

void X11ScreenAccess::connect_now() {
    std::lock_guard lock(mutex_);
    if (!conn_) conn_ = Connection::open();
}

bool X11ScreenAccess::has_access() {
    std::lock_guard lock(mutex_);
    if (!conn_) conn_ = Connection::open();
    if (!conn_) return false;
    conn_->take_error();
    XImage* image = XGetImage(conn_->display(), conn_->root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool ok = image != nullptr && conn_->take_error() == 0;
    if (image) XDestroyImage(image);
    return ok;
}

}  // namespace platform::x11

namespace platform {

std::shared_ptr<ScreenAccess> system_screen_access() {
    static auto* instance = [] {
        auto access = std::make_shared<x11::X11ScreenAccess>();
        access->connect_now();
        return new std::shared_ptr<ScreenAccess>(std::move(access));
    }();
    return *instance;
}

}  // namespace platform
