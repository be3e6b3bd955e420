#pragma once
// The tray icon with its menu: building them (the set-up step), what each
// choice does, and the check marks of "Show time".
//
// The menu, in order, without separators or shortcuts:
//   "toggle"     Pause Tracking / Resume Tracking / Resume Blocked
//   "dashboard"  Dashboard
//   Show time ▸  "tray_time_none" None, "tray_time_focus" Focus time,
//                "tray_time_desk" On desk time, "tray_time_goal" Focus goal percentage
//   "quit"       Quit
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.hpp"
#include "platform/screen_access.hpp"
#include "platform/tray.hpp"
#include "tracking/shared_state.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace tracking {
struct Hooks;
}

namespace app::tray {

// Builds the menu and the tray icon "tarnwick-tray" (default image, no title)
// on the UI thread. Each handle goes into `state` as soon as its item is
// made (the toggle item, then the four check items); the toggle reads
// "Pause Tracking" or "Resume Tracking" by `is_tracking`, and the check
// mark sits on `start_display`. The first construction that fails ends it
// with its error.
util::Status build_tray_icon(platform::Tray& tray, const tracking::TrayUiState& state, bool is_tracking,
                             settings::TrayTimeDisplay start_display,
                             std::function<void(const std::string&)> on_menu_event);

// Sets each stored "Show time" check mark to whether it is `display`, on the
// UI thread (a caller on another thread waits). The handles are copied out
// and their lock released first.
void sync_tray_time_menu_checks(const platform::desktop::AppHandle& app, const tracking::TrayUiState& state,
                                settings::TrayTimeDisplay display);

// What the menu's choices work with.
struct MenuContext {
    util::Flag tracking;
    tracking::TrayUiState state;
    std::shared_ptr<const tracking::Hooks> hooks;
    std::shared_ptr<platform::ScreenAccess> screen_access;
    const util::time::Clock* clock = &util::time::system_clock();
};

// One choice from the menu, on the UI thread; an unknown id is ignored.
void handle_menu_event(const platform::desktop::AppHandle& app, const std::string& id, const MenuContext& context);

}  // namespace app::tray
