#pragma once
// Daily snapshots: a dated copy of the whole database in "backups" beside it,
// written once per day by a short-lived thread 20 s after start-up or after
// the local date changed, newest seven kept. Nothing reads them; they are
// there for restoring by hand.
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "util/time.hpp"

namespace storage::db_health {

// Writes today's snapshot "backups/tarnwick-{%Y-%m-%d}.db" unless it exists,
// then thins the folder out. The copy holds one read snapshot of the source
// from start to end, so writes through other connections never restart it,
// and it is written under a temporary name that takes the day's name only
// once complete: no half-written or failed copy ever carries that name.
// Never fails to its caller; reports on standard output or standard error.
void maybe_create_daily_backup(const std::filesystem::path& db_path);
void maybe_create_daily_backup(const std::filesystem::path& db_path, const util::time::Clock& clock);

// Deletes all but the seven last (by name, byte order) files with the
// extension "db" in `folder`. Errors are ignored.
void prune_old_backups(const std::filesystem::path& folder);

// The path of today's snapshot of the database at `db_path`.
std::filesystem::path daily_backup_path(const std::filesystem::path& db_path, const util::time::Clock& clock);

using Sleep = std::function<void(std::chrono::milliseconds)>;

// The body of the snapshot thread: when today's snapshot does not exist yet,
// waits `delay` (through `sleep`) and writes it.
void run_daily_backup(const std::filesystem::path& db_path, std::chrono::milliseconds delay, const Sleep& sleep,
                      const util::time::Clock& clock = util::time::system_clock());

// Starts the unnamed, never-joined snapshot thread, which waits 20 s and then
// writes today's snapshot (run_daily_backup), unless a snapshot thread
// started here is still running: gives whether it started one, so that two
// copies are never made at once. Run by start-up, and when the local date
// changes while the program runs (DailyBackupWatch). Throws std::system_error
// when the thread cannot be started.
bool start_daily_backup_thread(std::filesystem::path db_path);
bool start_daily_backup_thread(std::filesystem::path db_path, std::chrono::milliseconds delay, Sleep sleep,
                               const util::time::Clock& clock);
// Whether a snapshot thread started here is still running.
bool daily_backup_thread_running();

// A program left running writes the snapshot of each new day too: a thread
// that ticks for the life of the program looks at the clock through this, and
// on a local date other than the one of its last start it starts the
// snapshot thread as start-up does. A start that is refused (a snapshot
// thread still running) or fails is tried again at the next look.
class DailyBackupWatch {
public:
    using Start = std::function<bool()>;
    // The day at construction counts as started (start-up's own thread).
    explicit DailyBackupWatch(std::filesystem::path db_path,
                              const util::time::Clock& clock = util::time::system_clock());
    DailyBackupWatch(std::filesystem::path db_path, const util::time::Clock& clock, Start start);

    void look();

private:
    std::filesystem::path db_path_;
    const util::time::Clock& clock_;
    Start start_;
    std::filesystem::path started_for_;  // the day's snapshot of the last start
};

}  // namespace storage::db_health
