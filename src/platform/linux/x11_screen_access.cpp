// On X11 any client of the display may read the screen: access is granted
// exactly when the display answers a read of its pixels. There is nothing to
// ask the user for, so the request does nothing.
#include <X11/Xutil.h>

#include <mutex>

#include "platform/linux/x11_display.hpp"
#include "platform/screen_access.hpp"

namespace platform {
namespace {

class X11ScreenAccess final : public ScreenAccess {
public:
    bool has_access() override {
        std::lock_guard lock(mutex_);
        if (!conn_) conn_ = x11::Connection::open();
        if (!conn_) return false;
        conn_->take_error();
        XImage* image = XGetImage(conn_->display(), conn_->root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
        bool ok = image != nullptr && conn_->take_error() == 0;
        if (image) XDestroyImage(image);
        return ok;
    }

    void request_access() override {}

private:
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> conn_;
};

}  // namespace

std::shared_ptr<ScreenAccess> system_screen_access() {
    static auto* instance = new std::shared_ptr<ScreenAccess>(std::make_shared<X11ScreenAccess>());
    return *instance;
}

}  // namespace platform
