#pragma once
// The values that the program's threads and commands share. Start-up creates
// each exactly once; holders keep shared references and never copy a value.
#include <cstdint>
#include <memory>
#include <string>

#include "capture/permissions.hpp"
#include "llm/failure_state.hpp"
#include "llm/offline_queue.hpp"
#include "settings/ai_settings.hpp"
#include "settings/app_settings.hpp"
#include "tracking/hooks.hpp"
#include "tracking/shared_state.hpp"
#include "util/guarded.hpp"

namespace app {

namespace tray {
class TrayStatusDisplay;
}

// Every shared value of the process, built once at start-up. Holders copy the
// references they need; a copy never copies a value.
struct SharedState {
    tracking::StatusFlags flags;
    util::SharedGuarded<std::string> goal;
    util::SharedGuarded<settings::AiSettings> ai_settings;
    util::SharedGuarded<std::uint64_t> capture_interval_secs;
    tracking::StoreScreenshotsState store_screenshots;
    tracking::CaptureCacheTtlState capture_cache_ttl;
    // The display mode the settings gave at start (the set-up step builds the
    // menu's check marks from it).
    settings::TrayTimeDisplay start_tray_time_display = settings::TrayTimeDisplay::FocusTime;
    tracking::TrayUiState tray;
    // The Screen Recording permission notifier (no handle, not denied), the
    // AI-failure notifier (no handle, nothing failed) and the offline queue of
    // deferred classifications (online, empty, never probed), created once,
    // after `tray`. The queue goes to the collection loop only.
    permissions::SharedPermissionNotifier permission_notifier;
    llm_classification::SharedLlmNotifier llm_notifier;
    llm_offline_queue::LlmOfflineQueue offline_queue;
    // The calls into neighbouring subsystems (`install_hooks` fills them).
    std::shared_ptr<tracking::Hooks> hooks;
    // The tray's status display behind the tray hook (made with the hooks;
    // it draws once the set-up step has built the tray icon).
    std::shared_ptr<tray::TrayStatusDisplay> tray_display;
};

// The shared values with their start values, in start-up order: tracking on,
// the goal as read, the AI settings as given, the interval clamped to
// 5-3600 s, the keep-screenshots flag, the capture-cache lifetime, the tray
// display mode, the seven failure flags clear, then the tray's own parts
// (empty time caches, the daily goal as read, no menu handles,
// `suppress_resize_persist` clear) sharing the same flag objects, then the two
// notifiers and the offline queue. `off_task` starts false; start-up then
// sets it from the newest stored capture.
SharedState build_shared_state(const settings::AppSettings& settings, settings::AiSettings ai_settings);

}  // namespace app
