#include "app/shared_state.hpp"

#include <utility>

#include "app/app_settings.hpp"
#include "app/hooks.hpp"
#include "app/start_values.hpp"

namespace app {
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

TrayUiState make_tray_ui_state(const StatusFlags& flags, TrayTimeDisplay display,
                               std::uint64_t daily_focus_goal_minutes) {
    TrayUiState tray;
    tray.tray_time_display = util::make_guarded(display);
    tray.focus_time_cache = util::make_guarded(TimeCache{});
    tray.desk_time_cache = util::make_guarded(TimeCache{});
    tray.daily_focus_goal_minutes = util::make_guarded(daily_focus_goal_minutes);
    tray.off_task = flags.off_task;
    tray.screen_capture_blocked = flags.screen_capture_blocked;
    tray.capture_settings_error = flags.capture_settings_error;
    tray.capture_transient = flags.capture_transient;
    tray.paused_by_capture = flags.paused_by_capture;
    tray.llm_failed = flags.llm_failed;
    tray.llm_transient = flags.llm_transient;
    tray.paused_by_llm = flags.paused_by_llm;
    tray.toggle_item = util::make_guarded(MenuItemRef{});
    tray.time_display_items = util::make_guarded(std::array<MenuItemRef, 4>{});
    tray.suppress_resize_persist = util::make_flag(false);
    return tray;
}

SharedState build_shared_state(const AppSettings& settings, AiSettings ai_settings) {
    SharedState s;
    s.flags.tracking = util::make_flag(true);
    s.goal = util::make_guarded(settings.goal);
    s.ai_settings = util::make_guarded(std::move(ai_settings));
    s.capture_interval_secs = util::make_guarded(start_values::capture_interval_secs(settings.interval_secs));
    s.store_screenshots.value = util::make_flag(settings.store_screenshots);
    s.capture_cache_ttl.seconds = util::make_guarded(start_values::cache_ttl_secs(settings.cache_ttl_minutes));
    s.start_tray_time_display =
        tray_time_display_from_settings(settings.tray_time_display, settings.tray_show_working_time);
    s.flags.screen_capture_blocked = util::make_flag(false);
    s.flags.capture_settings_error = util::make_flag(false);
    s.flags.capture_transient = util::make_flag(false);
    s.flags.paused_by_capture = util::make_flag(false);
    s.flags.llm_failed = util::make_flag(false);
    s.flags.llm_transient = util::make_flag(false);
    s.flags.paused_by_llm = util::make_flag(false);
    s.flags.off_task = util::make_flag(false);
    s.tray = make_tray_ui_state(s.flags, s.start_tray_time_display, settings.daily_focus_goal_minutes);
    s.permission_notifier = std::make_shared<permissions::ScreenCapturePermissionNotifier>();
    s.llm_notifier = std::make_shared<llm_classification::LlmClassificationNotifier>();
    s.offline_queue = llm_offline_queue::LlmOfflineQueue();
    s.hooks = std::make_shared<Hooks>();
    return s;
}

std::string goal_for_collection_loop(const util::SharedGuarded<std::string>& goal) {
    return goal->get().value_or(std::string(fallback::kCollectionLoopGoal));
}

std::string goal_for_start_line(const util::SharedGuarded<std::string>& goal) {
    return goal->get().value_or(std::string(fallback::kStartLineGoal));
}

AiSettings ai_settings_for_collection_loop(const util::SharedGuarded<AiSettings>& ai_settings) {
    return ai_settings->get().value_or(AiSettings{});
}

util::Result<AiSettings> ai_settings_for_reports(const util::SharedGuarded<AiSettings>& ai_settings) {
    if (auto v = ai_settings->get()) return std::move(*v);
    return util::Error{std::string(fallback::kAiSettingsUnavailable)};
}

std::uint64_t capture_interval_or_fallback(const util::SharedGuarded<std::uint64_t>& interval_secs) {
    return interval_secs->get().value_or(fallback::kCaptureIntervalSecs);
}

std::uint64_t cache_ttl_secs_or_fallback(const CaptureCacheTtlState& ttl) {
    return ttl.seconds->get().value_or(fallback::kCacheTtlSecs);
}

TrayTimeDisplay tray_time_display_or_fallback(const TrayUiState& tray) {
    return tray.tray_time_display->get().value_or(fallback::kTrayTimeDisplay);
}

std::uint64_t daily_focus_goal_minutes_or_fallback(const TrayUiState& tray) {
    return tray.daily_focus_goal_minutes->get().value_or(fallback::kDailyFocusGoalMinutes);
}

TimeCache read_time_cache(const util::SharedGuarded<TimeCache>& cache) {
    return cache->with_even_if_failed([](TimeCache& c) { return c; });
}

void write_time_cache(const util::SharedGuarded<TimeCache>& cache, TimeCache value) {
    cache->with_even_if_failed([&](TimeCache& c) { c = value; });
}

void reset_time_caches(const TrayUiState& tray) {
    tray.focus_time_cache->set(TimeCache{});
    tray.desk_time_cache->set(TimeCache{});
}

MenuItemRef toggle_item_or_none(const TrayUiState& tray) { return tray.toggle_item->get().value_or(nullptr); }

std::array<MenuItemRef, 4> time_display_items_or_none(const TrayUiState& tray) {
    return tray.time_display_items->get().value_or(std::array<MenuItemRef, 4>{});
}

}  // namespace app
