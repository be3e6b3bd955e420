#pragma once
// A screen-access check whose answer the test sets; it counts the checks and
// the requests. Safe to use from several threads.
#include <atomic>

#include "platform/screen_access.hpp"

namespace platform::fake {

class FakeScreenAccess final : public ScreenAccess {
public:
    std::atomic<bool> granted{true};
    // When set, a request grants the access.
    std::atomic<bool> request_grants{false};

    std::atomic<int> checks{0};
    std::atomic<int> requests{0};

    bool has_access() override;
    void request_access() override;
};

}  // namespace platform::fake
