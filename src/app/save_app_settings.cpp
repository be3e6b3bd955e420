#include "app/save_app_settings.hpp"

#include <limits>

namespace app {
namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace

util::Status save_app_settings(const settings::AppSettings& received, util::Guarded<std::string>& goal,
                               util::Guarded<std::uint64_t>& interval_secs,
                               const tracking::StoreScreenshotsState& store_screenshots,
                               const tracking::CaptureCacheTtlState& capture_cache_ttl, const util::Flag& is_tracking,
                               const tracking::TrayUiState* tray, const TrayHooks& hooks) {
    const settings::AppSettings s = settings::normalize_app_settings(received);
    if (auto written = settings::persist_app_settings(s); !written) return written;

    // One lock at a time; a lock marked failed keeps its value.
    goal.set(s.goal);
    interval_secs.set(s.interval_secs);
    if (store_screenshots.value) store_screenshots.value->store(s.store_screenshots);
    if (capture_cache_ttl.seconds) capture_cache_ttl.seconds->set(saturating_mul(s.cache_ttl_minutes, 60));

    if (!tray) return {};
    const settings::TrayTimeDisplay mode = settings::tray_time_display_of(s);
    if (tray->tray_time_display) tray->tray_time_display->set(mode);
    if (tray->daily_focus_goal_minutes) tray->daily_focus_goal_minutes->set(s.daily_focus_goal_minutes);
    if (tray->focus_time_cache) tray->focus_time_cache->set(tracking::TimeCache{});
    if (tray->desk_time_cache) tray->desk_time_cache->set(tracking::TimeCache{});

    // No shared lock is held past this point: the tray operations take them.
    if (hooks.sync_tray_time_menu_checks) hooks.sync_tray_time_menu_checks(mode);
    if (hooks.update_tray_status_visual) {
        hooks.update_tray_status_visual(is_tracking && is_tracking->load());
    }
    return {};
}

}  // namespace app
