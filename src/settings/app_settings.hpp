#pragma once
// The user's general settings: ".tarnwick_app_settings.json" in the home folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/tray_time_display.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace settings {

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

// The record by the settings reading rules (object or array form). Also
// decodes the "payload" argument of "save_app_settings".
util::Result<AppSettings> app_settings_from_json(const util::json::Value& value);
// The file's text by the same rules: valid UTF-8, one record, nothing but
// white space after it.
util::Result<AppSettings> app_settings_from_text(std::string_view text);
// The record with its eleven keys in order, absent values as null.
util::json::Ordered app_settings_to_json(const AppSettings& settings);

std::optional<std::filesystem::path> app_settings_path();

// Never fails: any problem gives the defaults record.
AppSettings load_app_settings();
// The record that a writer of a few keys starts from: the file's record, or
// the defaults record when there is no file (nor a home folder). A file that
// is there but cannot be read as a record is an error naming the file and
// the reason, so that the writer leaves it as it is instead of putting the
// defaults over the user's settings.
util::Result<AppSettings> load_app_settings_to_change();
// Writes the whole record (pretty JSON, no trailing newline). Changes no
// value and applies no limit.
util::Status persist_app_settings(const AppSettings& settings);
// Held by every writer of the application settings file for its whole read,
// change and write (the page's save on the command thread, the window size
// and the tray menu on the UI thread), so that no writer undoes another's
// change made between its read and its write.
std::mutex& settings_file_lock();
// Under the settings-file lock: reads the record (load_app_settings_to_change),
// lets `change` set its keys and writes the whole record back. A file that
// cannot be read is left as it is, with one line on standard error; a failed
// write is given back.
util::Status update_app_settings(const std::function<void(AppSettings&)>& change);

// The tray display mode that a record asks for: the four texts matched
// exactly, any other text focus time; no text follows tray_show_working_time.
TrayTimeDisplay tray_time_display_of(const AppSettings& settings);

// The limits that a save applies: goal trimmed (default when empty), interval
// 5-3600 s, cache lifetime 1-240 min, daily goal 15-960 min, report language
// trimmed and lower-cased and held to the known codes ("auto" otherwise).
AppSettings normalize_app_settings(AppSettings settings);

// The answer of "get_app_settings": the file's record (defaults when it is
// missing or unreadable) as compact JSON, keys in declared order.
std::string get_app_settings_json();

}  // namespace settings
