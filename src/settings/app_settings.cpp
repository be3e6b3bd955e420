#include "settings/app_settings.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace settings {
namespace {

constexpr std::string_view kFileName = ".tarnwick_app_settings.json";
constexpr std::string_view kDefaultGoal = "Focused work and study";

constexpr std::array<std::string_view, 10> kReportLanguages = {"en", "ko", "ja", "zh", "es",
                                                               "fr", "de", "pt", "auto", "zh-tw"};

}  // namespace

std::string default_report_language() { return "auto"; }

util::Result<AppSettings> app_settings_from_json(const util::json::Value& value) {
    auto opened = util::json::Record::open(value, "AppSettings",
                                           {"goal", "interval_secs", "cache_ttl_minutes", "tray_show_working_time",
                                            "tray_time_display", "window_width", "window_height",
                                            "daily_focus_goal_minutes", "store_screenshots", "report_language",
                                            "include_focus_rate"});
    if (!opened) return util::Error{opened.error()};
    const auto& rec = *opened;

    AppSettings s;
    std::optional<util::Error> err;
    util::take(rec.required_string("goal"), s.goal, err);
    util::take(rec.required_u64("interval_secs"), s.interval_secs, err);
    util::take(rec.u64_or("cache_ttl_minutes", 15), s.cache_ttl_minutes, err);
    util::take(rec.bool_or("tray_show_working_time", true), s.tray_show_working_time, err);
    util::take(rec.optional_string("tray_time_display"), s.tray_time_display, err);
    util::take(rec.optional_u32("window_width"), s.window_width, err);
    util::take(rec.optional_u32("window_height"), s.window_height, err);
    util::take(rec.u64_or("daily_focus_goal_minutes", 240), s.daily_focus_goal_minutes, err);
    util::take(rec.bool_or("store_screenshots", true), s.store_screenshots, err);
    util::take(rec.string_or("report_language", default_report_language()), s.report_language, err);
    util::take(rec.bool_or("include_focus_rate", false), s.include_focus_rate, err);
    if (err) return *err;
    return s;
}

util::Result<AppSettings> app_settings_from_text(std::string_view text) {
    auto value = util::json::parse(text);
    if (!value) return util::Error{value.error()};
    return app_settings_from_json(*value);
}

util::json::Ordered app_settings_to_json(const AppSettings& s) {
    util::json::Ordered o = util::json::Ordered::object();
    o["goal"] = s.goal;
    o["interval_secs"] = s.interval_secs;
    o["cache_ttl_minutes"] = s.cache_ttl_minutes;
    o["tray_show_working_time"] = s.tray_show_working_time;
    o["tray_time_display"] = s.tray_time_display ? util::json::Ordered(*s.tray_time_display) : nullptr;
    o["window_width"] = s.window_width ? util::json::Ordered(*s.window_width) : nullptr;
    o["window_height"] = s.window_height ? util::json::Ordered(*s.window_height) : nullptr;
    o["daily_focus_goal_minutes"] = s.daily_focus_goal_minutes;
    o["store_screenshots"] = s.store_screenshots;
    o["report_language"] = s.report_language;
    o["include_focus_rate"] = s.include_focus_rate;
    return o;
}

std::optional<std::filesystem::path> app_settings_path() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / kFileName;
}

AppSettings load_app_settings() {
    auto settings = load_app_settings_to_change();
    if (!settings) return AppSettings{};
    return std::move(settings).value();
}

util::Result<AppSettings> load_app_settings_to_change() {
    auto path = app_settings_path();
    if (!path) return AppSettings{};
    auto unreadable = [&](const std::string& why) {
        return util::Error{fmt::format("{} could not be read ({})", util::text::debug_quote(path->native()), why)};
    };
    auto text = util::fs::read_file(*path);
    if (!text) {
        // No file at all (a link to no file counts as none): the defaults.
        std::error_code ec;
        if (std::filesystem::status(*path, ec).type() == std::filesystem::file_type::not_found) return AppSettings{};
        return unreadable(text.error());
    }
    auto settings = app_settings_from_text(*text);
    if (!settings) return unreadable(settings.error());
    return std::move(settings).value();
}

util::Status persist_app_settings(const AppSettings& settings) {
    auto path = app_settings_path();
    if (!path) return util::Error{"Home directory not found"};
    return util::fs::write_file_atomic(*path, util::json::dump_pretty(app_settings_to_json(settings)));
}

std::mutex& settings_file_lock() {
    static std::mutex lock;
    return lock;
}

util::Status update_app_settings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(settings_file_lock());
    auto settings = load_app_settings_to_change();
    if (!settings) {
        fmt::print(stderr, "[Tarnwick] Settings not stored: {}; the file is left as it is\n", settings.error());
        return util::Error{settings.error()};
    }
    change(*settings);
    return persist_app_settings(*settings);
}

TrayTimeDisplay tray_time_display_of(const AppSettings& settings) {
    return tray_time_display_from_settings(settings.tray_time_display, settings.tray_show_working_time);
}

AppSettings normalize_app_settings(AppSettings s) {
    s.goal = util::text::trim(s.goal);
    if (s.goal.empty()) s.goal = std::string(kDefaultGoal);
    s.interval_secs = std::clamp<std::uint64_t>(s.interval_secs, 5, 3600);
    s.cache_ttl_minutes = std::clamp<std::uint64_t>(s.cache_ttl_minutes, 1, 240);
    s.daily_focus_goal_minutes = std::clamp<std::uint64_t>(s.daily_focus_goal_minutes, 15, 960);
    std::string lang = util::text::ascii_lower(util::text::trim(s.report_language));
    bool known = std::find(kReportLanguages.begin(), kReportLanguages.end(), lang) != kReportLanguages.end();
    s.report_language = known ? lang : default_report_language();
    return s;
}

std::string get_app_settings_json() { return util::json::dump_compact(app_settings_to_json(load_app_settings())); }

}  // namespace settings
