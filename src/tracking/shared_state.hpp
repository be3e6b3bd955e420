#pragma once
// The shared values that the tracking code, the collection loop and the tray
// read and move: the status flags, the tray's state, the keep-screenshots
// flag and the capture-cache lifetime, with the readers that give each user
// its fixed fallback. Holders keep shared references and never copy a value.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tray.hpp"
#include "settings/ai_settings.hpp"
#include "settings/tray_time_display.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace tracking {

// A native menu item of the tray, owned by the tray back end.
using MenuItemRef = platform::MenuItemRef;

// A computed tray time: when it was computed (monotonic) and the seconds.
struct TimeCache {
    std::optional<util::time::Mono> computed_at;
    std::uint64_t seconds = 0;
};

// The tray's shared state. Copies share every part.
struct TrayUiState {
    util::SharedGuarded<settings::TrayTimeDisplay> tray_time_display;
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
inline constexpr settings::TrayTimeDisplay kTrayTimeDisplay = settings::TrayTimeDisplay::FocusTime;
inline constexpr std::string_view kAiSettingsUnavailable = "AI settings unavailable";
}  // namespace fallback

// A TrayUiState whose flags are `flags`' own objects and whose other parts
// are new: `display` and `daily_focus_goal_minutes` as given, the rest empty.
TrayUiState make_tray_ui_state(const StatusFlags& flags, settings::TrayTimeDisplay display,
                               std::uint64_t daily_focus_goal_minutes);

// --- Readers with the fixed fallback of each user (silent) ---

// The collection loop's goal: empty when the lock is marked failed.
std::string goal_for_collection_loop(const util::SharedGuarded<std::string>& goal);
// The set-up step's start line: "General work tasks" when marked failed.
std::string goal_for_start_line(const util::SharedGuarded<std::string>& goal);
// The collection loop's AI settings: the defaults record (mode "internal",
// provider "grok", no key, the default models) when marked failed.
settings::AiSettings ai_settings_for_collection_loop(const util::SharedGuarded<settings::AiSettings>& ai_settings);
// The report commands' AI settings: "AI settings unavailable" when marked failed.
util::Result<settings::AiSettings> ai_settings_for_reports(
    const util::SharedGuarded<settings::AiSettings>& ai_settings);
// The capture interval of the collection loop and the start line: 15 s.
std::uint64_t capture_interval_or_fallback(const util::SharedGuarded<std::uint64_t>& interval_secs);
// The capture-cache lifetime of the collection loop: 900 s.
std::uint64_t cache_ttl_secs_or_fallback(const CaptureCacheTtlState& ttl);
// The tray title's display mode: FocusTime.
settings::TrayTimeDisplay tray_time_display_or_fallback(const TrayUiState& tray);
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

}  // namespace tracking
