#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "app/ai_settings.hpp"
#include "app/app_settings.hpp"
#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "app/env_file.hpp"
#include "app/hooks.hpp"
#include "app/main_window.hpp"
#include "app/shared_state.hpp"
#include "capture/collection_loop.hpp"
#include "app/start_values.hpp"
#include "app/tracking_sessions.hpp"
#include "app/watchdog.hpp"
#include "platform/paths.hpp"
#include "platform/screen_access.hpp"
#include "platform/tool_path.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/snapshots.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace app::startup {

int run() {
    // The executable's path before anything can replace it (an update, then a restart).
    (void)platform::startup_executable_path();
    // A second launch shows the running copy's window and ends.
    auto claim = desktop::claim_single_instance();
    if (claim.ok() && !*claim) return 0;
    if (!claim.ok()) std::cerr << "[Tarnwick] single-instance check failed: " << claim.error() << std::endl;
    std::unique_ptr<platform::InstanceLock> instance = claim.ok() ? std::move(*claim) : nullptr;

    // The HTTP layer's process-wide set-up, before any thread exists.
    util::http::global_init();
    // The system tools the program runs are found through PATH; the
    // platform's own stand-ins beside the executable come first.
    platform::prepare_tool_path();

    // 1. The environment file: the first candidate that loads.
    env_file::load_at_startup();

    // 2. The application settings; this one record feeds every later step.
    const AppSettings settings = load_app_settings();

    // 3. The database, before any other database use. A failure prints
    //    "[DB] initialization failed: {}" and start-up goes on with the
    //    recomputed path.
    const auto home = platform::home_dir();
    const std::filesystem::path db_path = storage::initialize_database_at_startup();

    // 4. The snapshot thread: waits 20 s, then writes today's snapshot when
    //    there is none yet.
    try {
        storage::db_health::start_daily_backup_thread(db_path);
    } catch (const std::exception& e) {
        std::cerr << "[Tarnwick] failed to start the database snapshot thread: " << e.what() << std::endl;
        return 101;
    }

    // 5. The shared values, tracking on at every start.
    SharedState shared = build_shared_state(settings, load_ai_settings());

    // 6. `off_task` from the newest stored capture (false without a home folder).
    shared.flags.off_task->store(start_values::off_task(home ? std::optional(db_path) : std::nullopt));

    // The two notifiers (Screen Recording permission, AI failure) and the
    // offline queue of deferred classifications were created with `shared`,
    // in that order, after the tray's parts.

    // The calls into neighbouring subsystems, before any thread uses them.
    install_hooks(shared);

    // 7. The collection loop: `tracking`, the offline queue, the seven
    //    failure flags, the permission notifier, the goal, the AI settings,
    //    the capture interval, the capture-cache lifetime, `off_task`, the
    //    AI-failure notifier and the keep-screenshots flag; no application
    //    handle (it borrows the permission notifier's).
    try {
        capture::start_collection_loop({shared.flags.tracking, shared.tray, shared.goal, shared.ai_settings,
                                        shared.capture_interval_secs, shared.capture_cache_ttl,
                                        shared.store_screenshots, shared.offline_queue, shared.permission_notifier,
                                        shared.llm_notifier, shared.hooks});
    } catch (const std::exception& e) {
        std::cerr << "[Tarnwick] failed to start the collection loop: " << e.what() << std::endl;
        return 101;
    }

    // The previous run's last sign of life, read before this run's sampler
    // writes its first bucket (step 9 closes a session it left open there).
    const auto last_sign = last_sign_of_life(db_path);

    // 8. The activity-sampler thread goes here
    //    (`sampling::activity_sampler::start_activity_sampler`), handed
    //    `db_path` as UTF-8 text (invalid bytes as U+FFFD) and `tracking`.

    // 9. The start-up tracking session (a session left open is closed at
    //    the previous run's last sign of life first, so that the time the
    //    program was not running does not count as tracked).
    if (last_sign) close_session_left_open(db_path, *last_sign);
    open_tracking_session_safe(db_path, util::time::now_rfc3339(), "startup_restore");

    // 10. The desktop application: the managed values, the dispatcher, the
    //     set-up step and the event loop, which owns the main thread until
    //     the program quits.
    desktop::Options options;
    options.managed = dispatcher::managed_values(shared);
    options.instance = std::move(instance);
    options.setup = [&settings, &shared](const desktop::AppHandle& app) -> util::Status {
        // 1. Both notifiers get the application handle: from now on they send
        //    events, and the collection loop refreshes the tray through the
        //    permission notifier's handle.
        shared.permission_notifier->set_app_handle(app);
        shared.llm_notifier->set_app_handle(app);
        // The Screen Recording check, the tray and the set-up threads (tray
        // refresher, watchdog) join here with their subsystems.
        app.with_window("main", [&](platform::Window& window) {
            main_window::apply_saved_window_geometry(window, settings, shared.tray.suppress_resize_persist);
            main_window::install_window_event_handler(window, shared.tray.suppress_resize_persist);
        });
        // The tray refresher starts here, before the watchdog.
        try {
            start_watchdog({app, shared.flags.tracking, shared.tray, shared.hooks, platform::system_screen_access()});
        } catch (const std::exception& e) {
            return util::make_error(std::string("failed to start the watchdog thread: ") + e.what());
        }
        const auto db = storage::db_path();
        std::cout << "[Tarnwick] Orvel started. Interval=" << capture_interval_or_fallback(shared.capture_interval_secs)
                  << "s\n"
                  << "[Tarnwick] DB → "
                  << (db ? "Some(" + util::text::debug_quote(db->string()) + ")" : std::string("None")) << "\n"
                  << "[Tarnwick] Goal → " << goal_for_start_line(shared.goal) << std::endl;
        return {};
    };
    const int code = desktop::run(std::move(options));
    // Background threads never stop: end the process without running
    // destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(code);
}


}  // namespace app::startup
