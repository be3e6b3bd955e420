#pragma once
// The system's permission to read the screen (needed for window capture).
#include <memory>

namespace platform {

class ScreenAccess {
public:
    virtual ~ScreenAccess() = default;

    // Whether this process may capture the screen now. Asks the system
    // without showing anything to the user.
    virtual bool has_access() = 0;

    // Asks the system to grant the access (the system may show its own
    // prompt). The answer is not reported: later `has_access` calls and
    // captures tell. The caller keeps this to once per process.
    virtual void request_access() = 0;
};

// The platform's own access check.
std::shared_ptr<ScreenAccess> system_screen_access();

}  // namespace platform
