#include "platform/fake/fake_screen_access.hpp"

namespace platform::fake {

bool FakeScreenAccess::has_access() {
    ++checks;
    return granted;
}

void FakeScreenAccess::request_access() {
    ++requests;
    if (request_grants) granted = true;
}

}  // namespace platform::fake
