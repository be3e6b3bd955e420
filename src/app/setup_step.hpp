#pragma once
// The set-up step: the one piece of start-up that needs the running desktop
// application. It runs once on the UI thread when the event loop is ready.
#include <memory>

#include "app/shared_state.hpp"
#include "platform/desktop.hpp"
#include "platform/input_monitor.hpp"
#include "platform/screen_access.hpp"
#include "settings/app_settings.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace app::setup {

struct SetupServices {
    // The system's screen-capture check (the permission notifier's).
    std::shared_ptr<platform::ScreenAccess> screen_access;
    // What the tray refresher reads to pace itself.
    std::shared_ptr<platform::InputMonitor> input;
    const util::time::Clock* clock = &util::time::system_clock();
    // The tray refresher and the watchdog (off in tests of the step itself).
    bool start_threads = true;
};

// In order: both notifiers get the application handle; without Screen
// Recording access the system is asked once, capture is marked blocked, the
// denial announced and tracking paused (with its alert); the tray menu and
// icon are built (each handle stored as made; the toggle reads by `tracking`
// now, the check sits on the start display); the window "main" gets its saved
// size and its event handler; the tray's first paint; the tray refresher,
// then the watchdog; the three start lines. A menu, tray or thread that
// cannot be made ends the step with its error.
util::Status run_setup_step(const platform::desktop::AppHandle& app, const SharedState& shared,
                            const settings::AppSettings& settings, const SetupServices& services);

}  // namespace app::setup
