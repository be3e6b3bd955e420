#pragma once
// The user's general settings: ".tarnwick_app_settings.json" in the home folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace app {

struct AppSettings {
    std::string goal = "Focused work and study";
    std::uint64_t interval_secs = 15;
    std::uint64_t cache_ttl_minutes = 15;
    bool tray_show_working_time = true;
    std::optional<std::string> tray_time_display = std::string("focus_time");
    std::optional<std::uint32_t> window_width;
    std::optional<std::uint32_t> window_height;
    std::uint64_t daily_focus_goal_minutes = 240;
    bool store_screenshots = true;
    std::string report_language = "auto";
    bool include_focus_rate = false;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

std::string default_report_language();

// The record by the settings reading rules (object or array form).
util::Result<AppSettings> app_settings_from_json(const util::json::Value& value);
// The record with its eleven keys in order, absent values as null.
util::json::Ordered app_settings_to_json(const AppSettings& settings);

std::optional<std::filesystem::path> app_settings_path();

// Never fails: any problem gives the defaults record.
AppSettings load_app_settings();
// Writes the whole record (pretty JSON, no trailing newline).
util::Status persist_app_settings(const AppSettings& settings);

}  // namespace app
