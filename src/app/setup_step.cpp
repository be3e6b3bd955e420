#include "app/setup_step.hpp"

#include <iostream>

#include "app/main_window.hpp"
#include "app/tray_menu.hpp"
#include "app/tray_status.hpp"
#include "capture/permissions.hpp"
#include "storage/db_init.hpp"
#include "storage/snapshots.hpp"
#include "tracking/hooks.hpp"
#include "tracking/tracking_status.hpp"
#include "tracking/watchdog.hpp"
#include "util/text.hpp"

namespace app::setup {

util::Status run_setup_step(const platform::desktop::AppHandle& app, const SharedState& shared,
                            const settings::AppSettings& settings, const SetupServices& services) {
    const tracking::Hooks& hooks = *shared.hooks;
    platform::ScreenAccess& access = *services.screen_access;

    // 1. From now on both notifiers send events, and the collection loop
    //    refreshes the tray through the permission notifier's handle.
    shared.permission_notifier->set_app_handle(app);
    shared.llm_notifier->set_app_handle(app);

    // 2. Screen Recording access: asked of the system once per process.
    if (!access.has_access()) {
        permissions::request_screen_recording_access_once(access);
        shared.flags.screen_capture_blocked->store(true);
        shared.permission_notifier->mark_denied_and_emit(
            permissions::ScreenCapturePermissionStatus::permission_missing());
        tracking::pause_tracking_for_permission_failure(app, shared.flags.tracking, shared.tray,
                                                        shared.flags.tracking->load(), /*show_alert=*/true,
                                                        tracking::TrackingServices{hooks, access, *services.clock});
    }

    // 3-4. The menu and the tray icon; menu events reach the handler on the UI thread.
    const tray::MenuContext menu{shared.flags.tracking, shared.tray, shared.hooks, services.screen_access,
                                 services.clock};
    util::Status built = util::make_error("the desktop shell has no tray");
    app.with_tray([&](platform::Tray& t) {
        built = tray::build_tray_icon(t, shared.tray, shared.flags.tracking->load(), shared.start_tray_time_display,
                                      [app, menu](const std::string& id) { tray::handle_menu_event(app, id, menu); });
    });
    if (!built) return built;
    if (shared.tray_display) shared.tray_display->mark_built();

    // 5. The window "main": its saved size (not stored again) and its events.
    app.with_window("main", [&](platform::Window& window) {
        main_window::apply_saved_window_geometry(window, settings, shared.tray.suppress_resize_persist);
        main_window::install_window_event_handler(window, shared.tray.suppress_resize_persist);
    });

    // 6. The first paint.
    hooks.refresh_tray(app, shared.flags.tracking->load());

    // 7. The tray refresher, then the watchdog (which also starts the day's
    //    database snapshot when the local date changes).
    if (services.start_threads) {
        try {
            tray::start_tray_refresher(
                shared.flags.tracking,
                [app, record = shared.hooks](bool is_tracking) { record->refresh_tray(app, is_tracking); },
                services.input);
        } catch (const std::exception& e) {
            return util::make_error(std::string("failed to start the tray refresher thread: ") + e.what());
        }
        try {
            tracking::start_watchdog({app, shared.flags.tracking, shared.tray, shared.hooks, services.screen_access,
                                      std::make_shared<storage::db_health::DailyBackupWatch>(storage::startup_db_path())});
        } catch (const std::exception& e) {
            return util::make_error(std::string("failed to start the watchdog thread: ") + e.what());
        }
    }

    // 8. The start lines.
    const auto db = storage::db_path();
    std::cout << "[Tarnwick] Orvel started. Interval="
              << tracking::capture_interval_or_fallback(shared.capture_interval_secs) << "s\n"
              << "[Tarnwick] DB → "
              << (db ? "Some(" + util::text::debug_quote(db->string()) + ")" : std::string("None")) << "\n"
              << "[Tarnwick] Goal → " << tracking::goal_for_start_line(shared.goal) << std::endl;
    return {};
}

}  // namespace app::setup
