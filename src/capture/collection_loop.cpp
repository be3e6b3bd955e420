#include "capture/collection_loop.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "capture/screen_text.hpp"
#include "capture/screenshot.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "tracking/hooks.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/watchdog.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace capture {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr auto kActiveTick = std::chrono::milliseconds(500);
constexpr auto kIdleTick = std::chrono::seconds(3);
constexpr double kActiveIdleSecs = 30.0;
constexpr auto kCheckpointEvery = seconds(120);
constexpr std::int64_t kSleepGapSecs = 90;
constexpr auto kRecoveryEvery = seconds(10);
constexpr auto kForceClearAfter = seconds(60);
constexpr auto kWindowHold = seconds(5);
constexpr auto kInputWriteEvery = seconds(10);

// Whole seconds from `from` to `to`, never negative.
std::int64_t whole_seconds(util::time::Mono from, util::time::Mono to) {
    return to > from ? duration_cast<seconds>(to - from).count() : 0;
}

void announce_status(const platform::desktop::AppHandle& app, const util::Flag& tracking,
                     const tracking::TrayUiState& flags, const tracking::TrackingServices& services) {
    const auto status = tracking::tracking_status_from_flags(tracking, flags, services.screen_access);
    tracking::emit_tracking_status(app, status);
    services.hooks.refresh_tray(app, status.is_tracking);
}

// Clears the block and resumes tracking when the block had paused it.
void clear_capture_block(const util::Flag& tracking, const tracking::TrayUiState& flags,
                         permissions::ScreenCapturePermissionNotifier& notifier, std::string_view source,
                         const tracking::TrackingServices& services) {
    flags.screen_capture_blocked->store(false);
    flags.capture_settings_error->store(false);
    flags.capture_transient->store(false);
    notifier.denied.store(false);
    if (flags.paused_by_capture->exchange(false)) {
        tracking->store(true);
        if (auto db = storage::db_path()) {
            tracking::open_tracking_session_safe(*db, util::time::now_rfc3339(services.clock), source);
        }
    }
}

}  // namespace

double user_idle_seconds(platform::InputMonitor& input) {
    double least = std::numeric_limits<double>::quiet_NaN();
    for (auto event : {platform::InputEvent::key_down, platform::InputEvent::mouse_moved,
                       platform::InputEvent::left_mouse_down, platform::InputEvent::right_mouse_down,
                       platform::InputEvent::scroll_wheel}) {
        const double s = input.seconds_since_last(event);
        if (std::isnan(s)) continue;
        if (std::isnan(least) || s < least) least = s;
    }
    return least;
}

CollectionLoopPlatform CollectionLoopPlatform::system() {
    CollectionLoopPlatform p;
    p.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    p.input = platform::system_input_monitor();
    p.windows = platform::system_window_system();
    p.run_script = platform::run_osascript;
    p.screen_access = platform::system_screen_access();
    p.ocr_program = locate_ocr_program();
    return p;
}

WindowInputBatch::WindowInputBatch(const util::time::Clock& clock) : clock_(clock) {}

void WindowInputBatch::add(const std::string& app_key, const std::string& title, bool active, bool key_onset,
                           bool mouse_action, util::time::Mono now) {
    // One database write per window and 10 s instead of one a second: the
    // sums are the same, the write is most of the loop thread's work.
    std::lock_guard lock(mutex_);
    if (open_ && (open_->app_key != app_key || open_->title != title)) write_locked();
    if (!open_) open_ = Open{app_key, title, 0, 0, 0, 0, now};
    open_->active_secs += active ? 1 : 0;
    open_->inactive_secs += active ? 0 : 1;
    open_->keyboard_actions += key_onset ? 1 : 0;
    open_->mouse_actions += mouse_action ? 1 : 0;
    if (whole_seconds(open_->since, now) >= kInputWriteEvery.count()) write_locked();
}

void WindowInputBatch::write() {
    std::lock_guard lock(mutex_);
    write_locked();
}

void WindowInputBatch::write_locked() {
    if (!open_) return;
    const Open o = std::move(*open_);
    open_.reset();
    tracking::update_window_input_metrics_for_key(o.app_key, o.title, o.active_secs, o.inactive_secs,
                                                  o.keyboard_actions, o.mouse_actions, clock_);
}

CollectionLoop::CollectionLoop(CollectionLoopValues values, CollectionLoopPlatform platform,
                               std::shared_ptr<WindowInputBatch> input)
    : v_(std::move(values)),
      p_(std::move(platform)),
      services_{*v_.hooks, *p_.screen_access, *p_.clock},
      input_batch_(input ? std::move(input) : std::make_shared<WindowInputBatch>(*p_.clock)) {}

std::optional<platform::desktop::AppHandle> CollectionLoop::handle() const { return v_.permission_notifier->app_handle(); }

void CollectionLoop::heartbeat() {
    tracking::COLLECTOR_HEARTBEAT_MILLIS.store(util::time::unix_millis(p_.clock->now()));
}

void CollectionLoop::tick() {
    slept_ = false;
    try {
        run_tick();
        return;
    } catch (const std::exception& e) {
        fmt::print(stderr, "[Tarnwick] Collection tick failed: {}\n", e.what());
    } catch (...) {
        fmt::print(stderr, "[Tarnwick] Collection tick failed\n");
    }
    std::fflush(stderr);
    // A tick that failed before its sleep still waits, so that a failure at
    // every tick does not spin the thread.
    if (!slept_) {
        try {
            p_.sleep(duration_cast<std::chrono::milliseconds>(kIdleTick));
        } catch (...) {
        }
    }
}

bool CollectionLoop::wal_checkpoint_due(util::time::Mono now) const {
    return !last_checkpoint_ || whole_seconds(*last_checkpoint_, now) >= kCheckpointEvery.count();
}

void CollectionLoop::checkpoint_wal() {
    const auto path = storage::db_path();
    if (!path) return;
    try {
        auto db = storage::db_health::open_connection(*path);
        try {
            db.exec("PRAGMA wal_checkpoint(PASSIVE);");
        } catch (const util::sqlite::Error& e) {
            if (storage::db_health::names_corruption(e.what())) {
                (void)storage::db_health::repair_if_corrupted(*path, "wal_checkpoint");
            }
        }
    } catch (const util::sqlite::Error&) {
        // No connection: no checkpoint this time.
    }
}

bool CollectionLoop::detect_sleep(const util::time::ZonedTime& now_wall, util::time::Mono now) {
    const auto prev_wall = previous_tick_wall_;
    const auto prev_instant = previous_tick_instant_;
    previous_tick_wall_ = now_wall;
    previous_tick_instant_ = now;
    if (!prev_wall || !prev_instant) return false;
    const std::int64_t wall_advance = duration_cast<seconds>(now_wall.instant - prev_wall->instant).count();
    const std::int64_t mono_advance = whole_seconds(*prev_instant, now);
    if (wall_advance - mono_advance <= kSleepGapSecs) return false;

    input_batch_->write();  // what was counted before the sleep
    reconcile_tracking_after_system_suspend(*prev_wall, now_wall, v_.tracking);
    drop_requested_entries(state_.capture_cache);
    state_.last_capture_attempt.reset();
    if (v_.queue.offline_or_has_jobs()) v_.queue.forget_probe();
    if (v_.flags.screen_capture_blocked->load()) {
        // The next recovery probe comes about 2 s later.
        const auto back = now.time_since_epoch() >= std::chrono::seconds(8) ? now - std::chrono::seconds(8) : now;
        last_recovery_attempt_ = back;
    }
    return true;
}

void CollectionLoop::recover_blocked_capture(util::time::Mono now) {
    if (!v_.flags.screen_capture_blocked->load()) {
        blocked_since_.reset();
        return;
    }
    if (!blocked_since_) blocked_since_ = now;
    if (last_recovery_attempt_ && whole_seconds(*last_recovery_attempt_, now) < kRecoveryEvery.count()) return;

    const auto app = handle();
    if (try_recover_screen_capture(app, v_.tracking, v_.flags, *v_.permission_notifier, *p_.windows, p_.run_script,
                                   services_)) {
        blocked_since_.reset();
    } else if (p_.screen_access->has_access() && whole_seconds(*blocked_since_, now) >= kForceClearAfter.count()) {
        fmt::print(stderr, "[Tarnwick] Force-clearing stale screen_capture_blocked after {}s (preflight granted)\n",
                   kForceClearAfter.count());
        std::fflush(stderr);
        clear_capture_block(v_.tracking, v_.flags, *v_.permission_notifier, "capture_force_resume", services_);
        if (app) announce_status(*app, v_.tracking, v_.flags, services_);
        blocked_since_.reset();
    }
    last_recovery_attempt_ = now;
}

bool CollectionLoop::window_changed(const std::string& key, util::time::Mono now2) {
    if (state_.current_window_key == key) {
        state_.pending_window_key.reset();
        state_.pending_since.reset();
        return false;
    }
    if (state_.pending_window_key != key) {
        state_.pending_window_key = key;
        state_.pending_since = now2;
        return false;
    }
    if (whole_seconds(*state_.pending_since, now2) < kWindowHold.count()) return false;
    const bool had_window = state_.current_window_key.has_value();
    state_.current_window_key = key;
    state_.pending_window_key.reset();
    state_.pending_since.reset();
    return had_window;
}

void CollectionLoop::sample_input(const ActiveWindow& window, util::time::Mono now2) {
    const auto t = tracking::collect_input_telemetry(loop_telemetry_position_, *p_.input);
    const bool active = std::min(t.keyboard_idle_secs, t.mouse_idle_secs) < kActiveIdleSecs;
    const bool key_onset = last_keyboard_idle_secs_ >= 0.35 && t.keyboard_idle_secs < 0.35;
    const bool mouse_action = t.mouse_distance > 2.0 || t.click_activity;
    last_keyboard_idle_secs_ = t.keyboard_idle_secs;

    // The key of this second: a browser's site is the one in front now, not
    // the one in front when the batch is written.
    const std::string key =
        tracking::window_app_key(window.app, window.title, tracking::WindowActivityServices{*p_.clock, p_.tab_url});
    input_batch_->add(key, window.title, active, key_onset, mouse_action, now2);
}

void CollectionLoop::run_tick() {
    const auto& clock = *p_.clock;

    // 1-2. Sleep, then the heartbeat.
    const double idle = user_idle_seconds(*p_.input);
    p_.sleep(!std::isnan(idle) && idle < kActiveIdleSecs ? duration_cast<std::chrono::milliseconds>(kActiveTick)
                                                         : duration_cast<std::chrono::milliseconds>(kIdleTick));
    slept_ = true;
    heartbeat();

    // 3-4. The clocks; the write-ahead-log checkpoint.
    const auto now_wall = util::time::now_local(clock);
    const auto now = clock.monotonic();
    if (wal_checkpoint_due(now)) {
        checkpoint_wal();
        last_checkpoint_ = now;
    }

    // 5-6. A system sleep ends the tick; a blocked capture is retried.
    if (detect_sleep(now_wall, now)) return;
    recover_blocked_capture(now);

    // 7. The gate.
    const bool tracking = v_.tracking->load();
    const bool blocked = v_.flags.screen_capture_blocked->load();
    const bool llm_failed = v_.flags.llm_failed->load();
    const bool paused = v_.flags.paused_by_capture->load() || v_.flags.paused_by_llm->load();
    if (!(tracking || llm_failed || (blocked && paused))) {
        input_batch_->write();
        // Nobody asks for the front window until tracking resumes.
        p_.windows->stand_by();
        return;
    }

    // 8. The shared values, each copied under its own lock.
    const std::string goal = tracking::goal_for_collection_loop(v_.goal);
    const settings::AiSettings settings = tracking::ai_settings_for_collection_loop(v_.ai_settings);

    // 9. The front window and the window-change rule.
    const ActiveWindow window = get_active_window(*p_.windows, p_.run_script);
    const std::string key = window.app + "\n" + window.title;
    const auto now2 = clock.monotonic();
    const bool changed = window_changed(key, now2);

    // 10. Interval and lifetime.
    const std::uint64_t interval =
        std::clamp<std::uint64_t>(tracking::capture_interval_or_fallback(v_.capture_interval_secs), 5, 3600);
    const bool interval_due = !state_.last_periodic_capture ||
                              whole_seconds(*state_.last_periodic_capture, now2) >= static_cast<std::int64_t>(interval);
    const std::uint64_t lifetime =
        std::clamp<std::uint64_t>(tracking::cache_ttl_secs_or_fallback(v_.capture_cache_ttl), 60, 14400);

    // 11. Input figures for the window, once a second.
    if (!state_.last_telemetry || whole_seconds(*state_.last_telemetry, now2) >= 1) {
        sample_input(window, now2);
        state_.last_telemetry = now2;
    }

    // 12.
    if (blocked || (!v_.tracking->load() && !llm_failed)) return;

    const auto app = handle();
    const CaptureShared shared{v_.tracking,      v_.flags,           v_.store_screenshots, v_.queue,
                               *v_.permission_notifier, *v_.llm_notifier, app};
    const CaptureEnvironment env{services_, p_.ocr_program, *p_.input, p_.classification};

    // 13. The connectivity probe while the service is marked offline.
    if (v_.queue.probe_due(now2)) {
        v_.queue.record_probe(now2);
        const bool online = llm_offline_queue::probe_network_connectivity(util::text::to_lower(settings.provider));
        if (online) {
            fmt::print(stderr, "[LLM] Network probe succeeded; draining {} queued job(s)\n", v_.queue.len());
            v_.queue.set_online();
            drop_requested_entries(state_.capture_cache);
            state_.last_capture_attempt.reset();
        } else {
            fmt::print(stderr, "[LLM] Network still offline; deferring LLM calls (queue={})\n", v_.queue.len());
        }
        std::fflush(stderr);
        heartbeat();
    }

    // 14. One replay per tick, and no capture in it.
    if (!v_.queue.offline()) {
        if (auto job = v_.queue.take_oldest()) {
            process_queued_llm_job(state_, std::move(*job), settings, lifetime, shared, env);
            heartbeat();
            return;
        }
    }

    // 15-16. A window change that held, then a due interval.
    if (changed) {
        run_capture_pipeline({state_, capture_telemetry_position_, Trigger::WindowChange, goal, settings, window, lifetime},
                             shared, env);
        heartbeat();
    }
    if (interval_due) {
        state_.last_periodic_capture = clock.monotonic();
        run_capture_pipeline({state_, capture_telemetry_position_, Trigger::Interval, goal, settings, window, lifetime},
                             shared, env);
    }
}

bool try_recover_screen_capture(const std::optional<platform::desktop::AppHandle>& app, const util::Flag& tracking,
                                const tracking::TrayUiState& flags,
                                permissions::ScreenCapturePermissionNotifier& notifier, platform::WindowSystem& windows,
                                const platform::ScriptRunner& run_script, const tracking::TrackingServices& services) {
    if (!flags.screen_capture_blocked->load()) return false;
    if (!services.screen_access.has_access()) return false;
    const ActiveWindow window = get_active_window(windows, run_script);
    auto shot = capture_screenshot(window.window_number, window.bounds, services.clock);
    if (!shot) return false;
    (void)::unlink(shot->c_str());

    flags.screen_capture_blocked->store(false);
    flags.capture_settings_error->store(false);
    flags.capture_transient->store(false);
    notifier.denied.store(false);
    notifier.emit_status(services.screen_access.has_access()
                             ? permissions::ScreenCapturePermissionStatus::granted_status()
                             : permissions::ScreenCapturePermissionStatus::permission_missing());
    clear_capture_block(tracking, flags, notifier, "capture_recovery", services);
    if (app) announce_status(*app, tracking, flags, services);
    std::fputs("[Tarnwick] Screen capture recovery probe succeeded\n", stdout);
    std::fflush(stdout);
    return true;
}

void reconcile_tracking_after_system_suspend(const util::time::ZonedTime& sleep_time,
                                             const util::time::ZonedTime& resume_time, const util::Flag& tracking) {
    const auto db = storage::db_path();
    if (!db) return;
    const std::string slept = util::time::to_rfc3339_exact(sleep_time);
    const std::string resumed = util::time::to_rfc3339_exact(resume_time);
    tracking::close_tracking_session_safe(*db, slept);
    if (tracking->load()) tracking::open_tracking_session_safe(*db, resumed, "sleep_resume");
    fmt::print(stdout, "[Tarnwick] Suspend/resume: tracking session split at {} (resume {})\n", slept, resumed);
    std::fflush(stdout);
}

std::shared_ptr<WindowInputBatch> start_collection_loop(CollectionLoopValues values) {
    auto input = std::make_shared<WindowInputBatch>();
    std::thread([values = std::move(values), input]() mutable {
        pthread_setname_np(pthread_self(), "collection-loop");
        try {
            CollectionLoop loop(std::move(values), CollectionLoopPlatform::system(), std::move(input));
            for (;;) loop.tick();
        } catch (const std::exception& e) {
            fmt::print(stderr, "[Tarnwick] Collection loop could not start: {}\n", e.what());
            std::fflush(stderr);
        }
    }).detach();
    return input;
}

}  // namespace capture
