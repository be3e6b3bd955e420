#pragma once
// Start-up's wiring of the tracking code's hooks (tracking/hooks.hpp) to the
// subsystems that are part of the program.
#include "app/shared_state.hpp"

namespace app {

// Fills `shared.hooks` from the subsystems that are part of the program.
// Start-up and the test harness call it once, after the shared values exist
// and before any thread that uses them starts.
void install_hooks(SharedState& shared);

}  // namespace app
