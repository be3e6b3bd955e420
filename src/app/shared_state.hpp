#pragma once
// The values that the program's threads and commands share. Start-up creates
// each exactly once; holders keep shared references and never copy a value.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ai_settings.hpp"
#include "capture/permissions.hpp"
#include "llm/failure_state.hpp"
#include "llm/offline_queue.hpp"
#include "platform/tray.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace app {

struct Hooks;
namespace tray {
class TrayStatusDisplay;
}

// What the tray title shows.
enum class TrayTimeDisplay : std::uint8_t { Off = 0, FocusTime = 1, OnDeskTime = 2, FocusGoalPct = 3 };

// "none", "focus_time", "on_desk_time", "focus_goal_pct".
std::string_view tray_time_display_text(TrayTimeDisplay d);
// The tray menu's check items: "tray_time_none", "tray_time_focus",
// "tray_time_desk", "tray_time_goal".
std::string_view tray_time_display_menu_id(TrayTimeDisplay d);
// "None", "Focus time", "On desk time", "Focus goal percentage".
std::string_view tray_time_display_menu_label(TrayTimeDisplay d);
// The value of a check item's id; nothing for any other id.
std::optional<TrayTimeDisplay> tray_time_display_from_menu_id(std::string_view id);
// The four values in menu order (Off, FocusTime, OnDeskTime, FocusGoalPct).
inline constexpr std::array<TrayTimeDisplay, 4> kTrayTimeDisplays = {
    TrayTimeDisplay::Off, TrayTimeDisplay::FocusTime, TrayTimeDisplay::OnDeskTime, TrayTimeDisplay::FocusGoalPct};
// Reading a stored "tray_time_display": the four texts matched exactly, any
// other text gives FocusTime; no text gives FocusTime when
// `tray_show_working_time` is set, else OnDeskTime.
TrayTimeDisplay tray_time_display_from_settings(const std::optional<std::string>& text, bool tray_show_working_time);

// A native menu item of the tray, owned by the tray back end.
using MenuItemHandle = platform::MenuItemHandle;
using MenuItemRef = platform::MenuItemRef;

// A computed tray time: when it was computed (monotonic) and the seconds.
struct TimeCache {
    std::optional<util::time::Mono> computed_at;
    std::uint64_t seconds = 0;
};

// The tray's shared state. Copies share every part.
struct TrayUiState {
    util::SharedGuarded<TrayTimeDisplay> tray_time_display;
    util::SharedGuarded<TimeCache> focus_time_cache;
    util::SharedGuarded<TimeCache> desk_time_cache;
    util::SharedGuarded<std::uint64_t> daily_focus_goal_minutes;
    util::Flag off_task;
    util::Flag screen_capture_blocked;
    util::Flag capture_settings_error;
    util::Flag capture_transient;
    util::Flag paused_by_capture;
    util::Flag llm_failed;
    util::Flag llm_transient;
    util::Flag paused_by_llm;
    util::SharedGuarded<MenuItemRef> toggle_item;
    // "tray_time_none", "tray_time_focus", "tray_time_desk", "tray_time_goal".
    util::SharedGuarded<std::array<MenuItemRef, 4>> time_display_items;
    util::Flag suppress_resize_persist;
};

// The shared keep-screenshots flag.
struct StoreScreenshotsState {
    util::Flag value;
};

// The shared capture-cache lifetime in seconds.
struct CaptureCacheTtlState {
    util::SharedGuarded<std::uint64_t> seconds;
};

// The nine status flags.
struct StatusFlags {
    util::Flag tracking;
    util::Flag screen_capture_blocked;
    util::Flag capture_settings_error;
    util::Flag capture_transient;
    util::Flag paused_by_capture;
    util::Flag llm_failed;
    util::Flag llm_transient;
    util::Flag paused_by_llm;
    util::Flag off_task;
};

// Fallbacks used when a shared value's lock is marked failed.
namespace fallback {
inline constexpr std::uint64_t kCaptureIntervalSecs = 15;
inline constexpr std::uint64_t kCacheTtlSecs = 900;
inline constexpr std::uint64_t kDailyFocusGoalMinutes = 240;
inline constexpr std::string_view kStartLineGoal = "General work tasks";
inline constexpr std::string_view kCollectionLoopGoal = "";
inline constexpr TrayTimeDisplay kTrayTimeDisplay = TrayTimeDisplay::FocusTime;
inline constexpr std::string_view kAiSettingsUnavailable = "AI settings unavailable";
}  // namespace fallback

// Every shared value of the process, built once at start-up. Holders copy the
// references they need; a copy never copies a value.
struct SharedState {
    StatusFlags flags;
    util::SharedGuarded<std::string> goal;
    util::SharedGuarded<AiSettings> ai_settings;
    util::SharedGuarded<std::uint64_t> capture_interval_secs;
    StoreScreenshotsState store_screenshots;
    CaptureCacheTtlState capture_cache_ttl;
    // The display mode the settings gave at start (the set-up step builds the
    // menu's check marks from it).
    TrayTimeDisplay start_tray_time_display = TrayTimeDisplay::FocusTime;
    TrayUiState tray;
    // The Screen Recording permission notifier (no handle, not denied), the
    // AI-failure notifier (no handle, nothing failed) and the offline queue of
    // deferred classifications (online, empty, never probed), created once,
    // after `tray`. The queue goes to the collection loop only.
    permissions::SharedPermissionNotifier permission_notifier;
    llm_classification::SharedLlmNotifier llm_notifier;
    llm_offline_queue::LlmOfflineQueue offline_queue;
    // The calls into neighbouring subsystems (`install_hooks` fills them).
    std::shared_ptr<Hooks> hooks;
    // The tray's status display behind the tray hook (made with the hooks;
    // it draws once the set-up step has built the tray icon).
    std::shared_ptr<tray::TrayStatusDisplay> tray_display;
};

struct AppSettings;

// The shared values with their start values, in start-up order: tracking on,
// the goal as read, the AI settings as given, the interval clamped to
// 5-3600 s, the keep-screenshots flag, the capture-cache lifetime, the tray
// display mode, the seven failure flags clear, then the tray's own parts
// (empty time caches, the daily goal as read, no menu handles,
// `suppress_resize_persist` clear) sharing the same flag objects, then the two
// notifiers and the offline queue. `off_task` starts false; start-up then
// sets it from the newest stored capture.
SharedState build_shared_state(const AppSettings& settings, AiSettings ai_settings);

// A TrayUiState whose flags are `flags`' own objects and whose other parts
// are new: `display` and `daily_focus_goal_minutes` as given, the rest empty.
TrayUiState make_tray_ui_state(const StatusFlags& flags, TrayTimeDisplay display,
                               std::uint64_t daily_focus_goal_minutes);

// --- Readers with the fixed fallback of each user (silent) ---

// The collection loop's goal: empty when the lock is marked failed.
std::string goal_for_collection_loop(const util::SharedGuarded<std::string>& goal);
// The set-up step's start line: "General work tasks" when marked failed.
std::string goal_for_start_line(const util::SharedGuarded<std::string>& goal);
// The collection loop's AI settings: the defaults record (mode "internal",
// provider "grok", no key, the default models) when marked failed.
AiSettings ai_settings_for_collection_loop(const util::SharedGuarded<AiSettings>& ai_settings);
// The report commands' AI settings: "AI settings unavailable" when marked failed.
util::Result<AiSettings> ai_settings_for_reports(const util::SharedGuarded<AiSettings>& ai_settings);
// The capture interval of the collection loop and the start line: 15 s.
std::uint64_t capture_interval_or_fallback(const util::SharedGuarded<std::uint64_t>& interval_secs);
// The capture-cache lifetime of the collection loop: 900 s.
std::uint64_t cache_ttl_secs_or_fallback(const CaptureCacheTtlState& ttl);
// The tray title's display mode: FocusTime.
TrayTimeDisplay tray_time_display_or_fallback(const TrayUiState& tray);
// The tray's daily focus goal: 240 minutes.
std::uint64_t daily_focus_goal_minutes_or_fallback(const TrayUiState& tray);
// A tray time cache as the tray refresher reads it: the failed mark is
// ignored, so the pair is read (and may be written) as usual.
TimeCache read_time_cache(const util::SharedGuarded<TimeCache>& cache);
void write_time_cache(const util::SharedGuarded<TimeCache>& cache, TimeCache value);
// Empties both tray time caches so that the tray recomputes at once; a cache
// whose lock is marked failed is left as it is.
void reset_time_caches(const TrayUiState& tray);
// The menu handles; nothing (an empty slot) when the lock is marked failed.
MenuItemRef toggle_item_or_none(const TrayUiState& tray);
std::array<MenuItemRef, 4> time_display_items_or_none(const TrayUiState& tray);

}  // namespace app
