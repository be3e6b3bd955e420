#pragma once
// Screen access on X11: any client of the display may read the screen, so
// access is granted exactly when the display answers a read of its pixels.
// There is nothing to ask the user for: the request does nothing.
#include <memory>
#include <mutex>

#include "platform/linux/x11_display.hpp"
#include "platform/screen_access.hpp"

namespace platform::x11 {

class X11ScreenAccess final : public ScreenAccess {
public:
    bool has_access() override;
    void request_access() override {}
    // Connects now rather than on first use (see system_screen_access()).
    void connect_now();

private:
    std::mutex mutex_;
    std::unique_ptr<Connection> conn_;  // opened on first use, again after a failed attempt
};

}  // namespace platform::x11
