#include "app/shared_state.hpp"

#include <utility>

#include "app/start_values.hpp"

namespace app {

SharedState build_shared_state(const settings::AppSettings& settings, settings::AiSettings ai_settings) {
    SharedState s;
    s.flags.tracking = util::make_flag(true);
    s.goal = util::make_guarded(settings.goal);
    s.ai_settings = util::make_guarded(std::move(ai_settings));
    s.capture_interval_secs = util::make_guarded(start_values::capture_interval_secs(settings.interval_secs));
    s.store_screenshots.value = util::make_flag(settings.store_screenshots);
    s.capture_cache_ttl.seconds = util::make_guarded(start_values::cache_ttl_secs(settings.cache_ttl_minutes));
    s.start_tray_time_display = settings::tray_time_display_of(settings);
    s.flags.screen_capture_blocked = util::make_flag(false);
    s.flags.capture_settings_error = util::make_flag(false);
    s.flags.capture_transient = util::make_flag(false);
    s.flags.paused_by_capture = util::make_flag(false);
    s.flags.llm_failed = util::make_flag(false);
    s.flags.llm_transient = util::make_flag(false);
    s.flags.paused_by_llm = util::make_flag(false);
    s.flags.off_task = util::make_flag(false);
    s.tray = tracking::make_tray_ui_state(s.flags, s.start_tray_time_display, settings.daily_focus_goal_minutes);
    s.permission_notifier = std::make_shared<permissions::ScreenCapturePermissionNotifier>();
    s.llm_notifier = std::make_shared<llm_classification::LlmClassificationNotifier>();
    s.offline_queue = llm_offline_queue::LlmOfflineQueue();
    s.hooks = std::make_shared<tracking::Hooks>();
    return s;
}

}  // namespace app
