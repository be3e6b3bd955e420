#include "tracking/shared_state.hpp"

#include <utility>

namespace tracking {

TrayUiState make_tray_ui_state(const StatusFlags& flags, settings::TrayTimeDisplay display,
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

std::string goal_for_collection_loop(const util::SharedGuarded<std::string>& goal) {
    return goal->get().value_or(std::string(fallback::kCollectionLoopGoal));
}

std::string goal_for_start_line(const util::SharedGuarded<std::string>& goal) {
    return goal->get().value_or(std::string(fallback::kStartLineGoal));
}

settings::AiSettings ai_settings_for_collection_loop(const util::SharedGuarded<settings::AiSettings>& ai_settings) {
    return ai_settings->get().value_or(settings::AiSettings{});
}

util::Result<settings::AiSettings> ai_settings_for_reports(
    const util::SharedGuarded<settings::AiSettings>& ai_settings) {
    if (auto v = ai_settings->get()) return std::move(*v);
    return util::Error{std::string(fallback::kAiSettingsUnavailable)};
}

std::uint64_t capture_interval_or_fallback(const util::SharedGuarded<std::uint64_t>& interval_secs) {
    return interval_secs->get().value_or(fallback::kCaptureIntervalSecs);
}

std::uint64_t cache_ttl_secs_or_fallback(const CaptureCacheTtlState& ttl) {
    return ttl.seconds->get().value_or(fallback::kCacheTtlSecs);
}

settings::TrayTimeDisplay tray_time_display_or_fallback(const TrayUiState& tray) {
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

}  // namespace tracking
