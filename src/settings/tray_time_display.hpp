#pragma once
// The tray title's display mode, as the settings store it and the tray menu
// offers it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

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

}  // namespace settings
