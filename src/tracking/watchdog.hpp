#pragma once
// The watchdog: notices when the collection loop has not written its
// heartbeat for more than 180 s, marks the collector stalled and tells the
// page and the tray; clears the mark when heartbeats come back. It never
// touches the loop itself. Ticking for the life of the program, it also
// starts the day's database snapshot when the local date changes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/desktop.hpp"
#include "platform/screen_access.hpp"
#include "storage/snapshots.hpp"
#include "tracking/shared_state.hpp"
#include "util/time.hpp"

namespace tracking {

struct Hooks;

// Unix milliseconds (UTC) of the collection loop's latest heartbeat; 0 until
// the first. Written only by the loop.
extern std::atomic<std::int64_t> COLLECTOR_HEARTBEAT_MILLIS;
// The stalled mark; written only by the watchdog (by exchange).
extern std::atomic<bool> COLLECTOR_STALLED;

namespace watchdog {

inline constexpr std::chrono::seconds kPassInterval{5};
// A heartbeat older than this is a stall (exactly this old is not).
inline constexpr std::int64_t kStallMillis = 180'000;
// A pass that sees the clock more than this ahead of the previous one
// (a system sleep or the clock set forward) judges nothing.
inline constexpr std::int64_t kJumpMillis = 35'000;

// The judgement of one pass, given the wall time of the previous pass, the
// wall time now and the heartbeat. Updates `previous_ms` and exchanges the
// mark; gives the new value of the mark when it changed.
struct Judge {
    std::int64_t previous_ms = 0;
    std::optional<bool> pass(std::int64_t now_ms, std::int64_t heartbeat_ms, std::atomic<bool>& stalled);
};

// What a pass works with.
struct Watch {
    platform::desktop::AppHandle app;
    util::Flag tracking;
    TrayUiState tray;
    std::shared_ptr<const Hooks> hooks;
    std::shared_ptr<platform::ScreenAccess> screen_access;
    // Looked at on every pass (none: no snapshots).
    std::shared_ptr<storage::db_health::DailyBackupWatch> snapshots;
};

// One pass at `now_ms`: a look at the snapshot day, then the judgement and,
// on a change, one line ("unresponsive for {}s" on standard error,
// "recovered" on standard output), the "tracking-status-changed" event and a
// tray refresh.
void run_pass(Judge& judge, std::int64_t now_ms, const Watch& watch);

}  // namespace watchdog

// Starts the watchdog thread ("pm-watchdog"): a pass every 5 s for the life
// of the process. Throws std::system_error when the thread cannot start.
void start_watchdog(watchdog::Watch watch, const util::time::Clock& clock = util::time::system_clock());

}  // namespace tracking
