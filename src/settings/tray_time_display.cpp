#include "settings/tray_time_display.hpp"

namespace settings {
namespace {

struct DisplayRow {
    TrayTimeDisplay value;
    std::string_view text;
    std::string_view menu_id;
    std::string_view menu_label;
};

constexpr std::array<DisplayRow, 4> kDisplayRows = {{
    {TrayTimeDisplay::Off, "none", "tray_time_none", "None"},
    {TrayTimeDisplay::FocusTime, "focus_time", "tray_time_focus", "Focus time"},
    {TrayTimeDisplay::OnDeskTime, "on_desk_time", "tray_time_desk", "On desk time"},
    {TrayTimeDisplay::FocusGoalPct, "focus_goal_pct", "tray_time_goal", "Focus goal percentage"},
}};

const DisplayRow& row_of(TrayTimeDisplay d) {
    for (const auto& row : kDisplayRows) {
        if (row.value == d) return row;
    }
    return kDisplayRows[1];
}

}  // namespace

std::string_view tray_time_display_text(TrayTimeDisplay d) { return row_of(d).text; }
std::string_view tray_time_display_menu_id(TrayTimeDisplay d) { return row_of(d).menu_id; }
std::string_view tray_time_display_menu_label(TrayTimeDisplay d) { return row_of(d).menu_label; }

std::optional<TrayTimeDisplay> tray_time_display_from_menu_id(std::string_view id) {
    for (const auto& row : kDisplayRows) {
        if (row.menu_id == id) return row.value;
    }
    return std::nullopt;
}

TrayTimeDisplay tray_time_display_from_settings(const std::optional<std::string>& text, bool tray_show_working_time) {
    if (!text) return tray_show_working_time ? TrayTimeDisplay::FocusTime : TrayTimeDisplay::OnDeskTime;
    for (const auto& row : kDisplayRows) {
        if (row.text == *text) return row.value;
    }
    return TrayTimeDisplay::FocusTime;
}

}  // namespace settings
