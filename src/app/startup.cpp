#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "app/hooks.hpp"
#include "app/main_window.hpp"
#include "app/setup_step.hpp"
#include "app/shared_state.hpp"
#include "app/start_values.hpp"
#include "capture/collection_loop.hpp"
#include "platform/input_monitor.hpp"
#include "platform/paths.hpp"
#include "platform/screen_access.hpp"
#include "platform/tool_path.hpp"
#include "platform/window_system.hpp"
#include "sampling/activity_sampler.hpp"
#include "settings/ai_settings.hpp"
#include "settings/app_settings.hpp"
#include "settings/env_file.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/snapshots.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/watchdog.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace app::startup {

int run() {
    // The executable's path before anything can replace it (an update, then a restart).
    (void)platform::startup_executable_path();
    // A second launch, on the same runtime or data folder, shows the running
    // copy's window and ends; a copy started by a restart waits for the one
    // it replaces to end. The data folder's lock is held until the process
    // ends.
    auto claim = desktop::claim_single_instance(storage::startup_db_path().parent_path());
    if (!claim.go_on) return claim.exit_code;
    std::unique_ptr<platform::InstanceLock> instance = std::move(claim.instance);

    // The HTTP layer's process-wide set-up, before any thread exists.
    util::http::global_init();
    // The system tools the program runs are found through PATH; the
    // platform's own stand-ins beside the executable come first.
    platform::prepare_tool_path();
    // The window, input and screen services connect to the display here, on
    // this thread and before the window's toolkit opens its own. Opened later
    // on the worker threads that use them, a connection could wait for the
    // display server while the toolkit held the server to itself and waited
    // for the display library's lock that the opening thread held: the
    // program would hang before its window and tray came up.
    (void)platform::system_window_system();
    (void)platform::system_input_monitor();
    (void)platform::system_screen_access();

    // 1. The environment file: the first candidate that loads.
    settings::env_file::load_at_startup();

    // 2. The application settings; this one record feeds every later step.
    const settings::AppSettings settings = settings::load_app_settings();

    // 4. The snapshot thread: waits 20 s, then writes today's snapshot when
    //    there is none yet.
    const auto home = platform::home_dir();
    const std::filesystem::path db_path = storage::startup_db_path();
    try {
        storage::db_health::start_daily_backup_thread(db_path);
    } catch (const std::exception& e) {
        std::cerr << "[Tarnwick] failed to start the database snapshot thread: " << e.what() << std::endl;
        return 101;
    }

    // 5. The shared values, tracking on at every start.
    SharedState shared = build_shared_state(settings, settings::load_ai_settings());

    // 3, 6 and 9. The database steps run on a thread of their own, so that
    //    the window and the tray come up while a large file is checked:
    //    the integrity check with its quarantine, WAL mode, tables and legacy
    //    import ("[DB] initialization failed: {}" on failure), then
    //    `off_task` from the newest stored capture (false without a home
    //    folder), then the start-up tracking session (a session left open is
    //    closed at the previous run's last sign of life first, so that the
    //    time the program was not running does not count as tracked). Every
    //    other database user waits until these are done.
    try {
        storage::initialize_database_in_background(
            [off_task = shared.flags.off_task, has_home = home.has_value(),
             started_at = util::time::now_rfc3339()](const std::filesystem::path& path) {
                off_task->store(start_values::off_task(has_home ? std::optional(path) : std::nullopt));
                if (const auto last_sign = tracking::last_sign_of_life(path)) {
                    tracking::close_session_left_open(path, *last_sign);
                }
                tracking::open_tracking_session_safe(path, started_at, "startup_restore");
            });
    } catch (const std::exception& e) {
        std::cerr << "[Tarnwick] failed to start the database start-up thread: " << e.what() << std::endl;
        return 101;
    }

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
    std::shared_ptr<capture::WindowInputBatch> loop_input;
    try {
        loop_input = capture::start_collection_loop({shared.flags.tracking, shared.tray, shared.goal,
                                                     shared.ai_settings, shared.capture_interval_secs,
                                                     shared.capture_cache_ttl, shared.store_screenshots,
                                                     shared.offline_queue, shared.permission_notifier,
                                                     shared.llm_notifier, shared.hooks});
    } catch (const std::exception& e) {
        std::cerr << "[Tarnwick] failed to start the collection loop: " << e.what() << std::endl;
        return 101;
    }

    // 8. The activity sampler, handed the database path as UTF-8 text
    //    (invalid bytes as U+FFFD) and `tracking`. Its first read and write
    //    wait for the database steps above, so the previous run's last sign
    //    of life is read before this run writes its own.
    try {
        sampling::activity_sampler::start_activity_sampler(util::text::sanitize_utf8(db_path.string()),
                                                           shared.flags.tracking);
    } catch (const std::exception& e) {
        std::cerr << "[Tarnwick] failed to start the activity sampler: " << e.what() << std::endl;
        return 101;
    }

    // 10. The desktop application: the managed values, the dispatcher, the
    //     set-up step and the event loop, which owns the main thread until
    //     the program quits.
    desktop::Options options;
    options.managed = dispatcher::managed_values(shared);
    options.instance = std::move(instance);
    options.setup = [&settings, &shared](const platform::desktop::AppHandle& app) -> util::Status {
        return setup::run_setup_step(
            app, shared, settings,
            setup::SetupServices{platform::system_screen_access(), platform::system_input_monitor()});
    };
    const int code = desktop::run(std::move(options));
    // The input seconds the loop has counted but not yet written.
    loop_input->write();
    // Background threads never stop: end the process without running
    // destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(code);
}


}  // namespace app::startup
