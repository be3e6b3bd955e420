#include "tracking/watchdog.hpp"

#include <pthread.h>

#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "tracking/hooks.hpp"
#include "tracking/tracking_status.hpp"

namespace tracking {

std::atomic<std::int64_t> COLLECTOR_HEARTBEAT_MILLIS{0};
std::atomic<bool> COLLECTOR_STALLED{false};

namespace watchdog {

std::optional<bool> Judge::pass(std::int64_t now_ms, std::int64_t heartbeat_ms, std::atomic<bool>& stalled) {
    const std::int64_t previous = previous_ms;
    previous_ms = now_ms;
    // After a sleep or a clock set forward the old heartbeat says nothing.
    if (now_ms - previous > kJumpMillis) return std::nullopt;
    if (heartbeat_ms == 0) return std::nullopt;
    const bool now_stalled = now_ms - heartbeat_ms > kStallMillis;
    if (stalled.exchange(now_stalled) == now_stalled) return std::nullopt;
    return now_stalled;
}

void run_pass(Judge& judge, std::int64_t now_ms, const Watch& watch) {
    if (watch.snapshots) watch.snapshots->look();
    const std::int64_t heartbeat = COLLECTOR_HEARTBEAT_MILLIS.load();
    const auto change = judge.pass(now_ms, heartbeat, COLLECTOR_STALLED);
    if (!change) return;
    if (*change) {
        std::cerr << fmt::format("[Watchdog] Collection loop unresponsive for {}s — flagging stalled state\n",
                                 (now_ms - heartbeat) / 1000)
                  << std::flush;
    } else {
        std::cout << "[Watchdog] Collection loop recovered\n" << std::flush;
    }
    const TrackingStatus status = tracking_status_from_flags(watch.tracking, watch.tray, *watch.screen_access);
    emit_tracking_status(watch.app, status);
    if (watch.hooks) watch.hooks->refresh_tray(watch.app, status.is_tracking);
}

}  // namespace watchdog

void start_watchdog(watchdog::Watch watch, const util::time::Clock& clock) {
    std::thread thread([watch = std::move(watch), &clock] {
        pthread_setname_np(pthread_self(), "pm-watchdog");
        watchdog::Judge judge{util::time::unix_millis(clock.now())};
        for (;;) {
            std::this_thread::sleep_for(watchdog::kPassInterval);
            watchdog::run_pass(judge, util::time::unix_millis(clock.now()), watch);
        }
    });
    thread.detach();
}

}  // namespace tracking
