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
#include "util/guarded.hpp"
#include "util/time.hpp"

namespace app {

// What the tray title shows.
enum class TrayTimeDisplay : std::uint8_t { Off = 0, FocusTime = 1, OnDeskTime = 2, FocusGoalPct = 3 };

// "none", "focus_time", "on_desk_time", "focus_goal_pct".
std::string_view tray_time_display_text(TrayTimeDisplay d);
// Reading a stored "tray_time_display": the four texts matched exactly, any
// other text gives FocusTime; no text gives FocusTime when
// `tray_show_working_time` is set, else OnDeskTime.
TrayTimeDisplay tray_time_display_from_settings(const std::optional<std::string>& text, bool tray_show_working_time);

// A native menu item owned by the desktop shell (opaque here).
class MenuItemHandle {
public:
    virtual ~MenuItemHandle() = default;
};
using MenuItemRef = std::shared_ptr<MenuItemHandle>;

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
inline constexpr TrayTimeDisplay kTrayTimeDisplay = TrayTimeDisplay::FocusTime;
}  // namespace fallback

}  // namespace app
