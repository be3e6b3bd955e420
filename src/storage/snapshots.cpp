#include "storage/snapshots.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "storage/db_health.hpp"
#include "util/fs.hpp"
#include "util/sqlite.hpp"

namespace storage::db_health {
namespace {

using util::sqlite::Connection;

constexpr int kPagesPerStep = 200;
constexpr auto kStepPause = std::chrono::milliseconds(50);
constexpr std::size_t kKeptSnapshots = 7;

const util::sqlite::OpenOptions kOpenOptions{.create = true, .uri = true, .single_thread = true};

bool file_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

constexpr std::string_view kSnapshotPrefix = "tarnwick-";
constexpr std::string_view kSnapshotExtension = ".db";
// A copy is written under the day's name with this suffix, which it drops
// once complete. It keeps its rollback journal in memory and is never read,
// so no other file is made beside it; a journal of that name may still be
// left by a copy of an earlier version, which kept it on disk.
constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kJournalSuffix = "-journal";

// The paths in `folder`: none when it cannot be listed; entries that
// cannot be read are passed over.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

// Whether `name` is a copy's temporary name, "tarnwick-{%Y-%m-%d}.db.partial",
// or that of its journal (the same with "-journal").
bool is_partial_copy_name(std::string_view name) {
    if (name.ends_with(kJournalSuffix)) name.remove_suffix(kJournalSuffix.size());
    if (!name.starts_with(kSnapshotPrefix) || !name.ends_with(kPartialSuffix)) return false;
    name.remove_prefix(kSnapshotPrefix.size());
    name.remove_suffix(kPartialSuffix.size());
    if (!name.ends_with(kSnapshotExtension)) return false;
    name.remove_suffix(kSnapshotExtension.size());
    return util::time::parse_date(name).has_value();
}

// Removes from `folder` every copy (of any day) that a snapshot cut short
// left behind, killed, logged out or stopped by a power cut before it could
// clean up, with its journal. Each is as large as the database and, not
// being a finished snapshot, is never thinned out. Other files stay, and so
// does a folder named like a copy.
void remove_partial_copies(const std::filesystem::path& folder) {
    for (const auto& path : folder_entries(folder)) {
        if (is_partial_copy_name(path.filename().native())) ::unlink(path.c_str());
    }
}

bool busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Opens a read transaction on the source and keeps it for the whole copy:
// the copy then sees one snapshot from start to end, and writes that other
// connections make meanwhile (into the write-ahead log) never make it start
// over. A busy source only delays it.
int begin_read_snapshot(Connection& source) {
    for (;;) {
        int rc = sqlite3_exec(source.raw(), "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return rc;
        sqlite3_exec(source.raw(), "ROLLBACK;", nullptr, nullptr, nullptr);
        if (!busy(rc)) return rc;
        std::this_thread::sleep_for(kStepPause);
    }
}

// How a copy ended: written, failed after its file was made (the caller
// removes that file), or failed before, with nothing made under its name.
enum class CopyOutcome { Written, Failed, NotMade };

// Where a copy is made: `path` names it without a symbolic link anywhere on
// the way (so that opening it without following links refuses only a link
// at its own name), `shown` as the user knows it, for the lines printed.
struct CopyPath {
    std::filesystem::path path;
    std::filesystem::path shown;
};

// Makes the copy's file at `partial`: new and this run's own, never through a
// symbolic link nor a file already standing under that name (a leftover the
// folder does not let us remove, a hard link to the live database). The name
// of its journal must be free too: SQLite looks there for a journal to roll
// back when it first reads the copy. Gives the open descriptor, or prints why
// not and gives none.
util::fs::UniqueFd create_copy_file(const CopyPath& partial) {
    auto in_the_way = [](const std::filesystem::path& name) {
        fmt::print(stderr, "[DB Backup] could not create backup file: {} is in the way and could not be removed\n",
                   name.string());
    };
    auto journal = partial.path;
    journal += kJournalSuffix;
    struct stat st {};
    if (::lstat(journal.c_str(), &st) == 0) {
        auto shown = partial.shown;
        in_the_way(shown += kJournalSuffix);
        return {};
    }
    util::fs::UniqueFd fd(::open(partial.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno == EEXIST) {
        in_the_way(partial.shown);
    } else if (fd.get() < 0) {
        fmt::print(stderr, "[DB Backup] could not create backup file: {}: {}\n", partial.shown.string(),
                   util::fs::os_error_text(errno));
    }
    return fd;
}

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat open_st {};
    struct stat path_st {};
    return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 && open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

// Copies the source's "main" database into a new file at `partial`, printing
// the failure line when it fails.
CopyOutcome copy_database(Connection& source, const CopyPath& partial) {
    const util::fs::UniqueFd fd = create_copy_file(partial);
    if (fd.get() < 0) return CopyOutcome::NotMade;

    // The copy is opened without following links and without creating, so
    // that it is the file just made or nothing; its journal stays in memory,
    // so no other name is ever written. A copy cut short is removed whole.
    std::optional<Connection> dest;
    try {
        auto options = kOpenOptions;
        options.create = false;
        options.no_follow = true;
        dest.emplace(Connection::open_with(partial.path, options));
        dest->exec("PRAGMA journal_mode=MEMORY");
    } catch (const util::sqlite::Error& e) {
        fmt::print(stderr, "[DB Backup] could not create backup file: {}\n", e.what());
        return CopyOutcome::Failed;
    }
    if (!same_file(fd.get(), partial.path)) {
        fmt::print(stderr, "[DB Backup] could not create backup file: {} was replaced while it was opened\n",
                   partial.shown.string());
        return CopyOutcome::Failed;
    }

    sqlite3_backup* backup = sqlite3_backup_init(dest->raw(), "main", source.raw(), "main");
    if (!backup) {
        fmt::print(stderr, "[DB Backup] could not start backup: {}\n", sqlite3_errmsg(dest->raw()));
        return CopyOutcome::Failed;
    }

    int rc = begin_read_snapshot(source);
    while (rc == SQLITE_OK) {
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_OK || busy(rc)) {
            rc = SQLITE_OK;
            std::this_thread::sleep_for(kStepPause);
        }
    }
    int finished = sqlite3_backup_finish(backup);
    sqlite3_exec(source.raw(), "COMMIT;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_DONE && finished != SQLITE_OK) rc = finished;
    if (rc != SQLITE_DONE) {
        fmt::print(stderr, "[DB Backup] backup run failed: {}\n", sqlite3_errstr(rc));
        return CopyOutcome::Failed;
    }
    // Closing commits nothing further: the backup's last step committed
    // the copy (synchronously) into the file.
    dest.reset();
    return CopyOutcome::Written;
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::filesystem::path daily_backup_path(const std::filesystem::path& db_path, const util::time::Clock& clock) {
    const std::string day = util::time::format(util::time::to_local(clock.now()), "%Y-%m-%d");
    return db_path.parent_path() / "backups" / fmt::format("{}{}{}", kSnapshotPrefix, day, kSnapshotExtension);
}

void maybe_create_daily_backup(const std::filesystem::path& db_path) {
    maybe_create_daily_backup(db_path, util::time::system_clock());
}

void maybe_create_daily_backup(const std::filesystem::path& db_path, const util::time::Clock& clock) {
    // Not before the start-up check of the file has finished.
    db_health::wait_for_startup_gate();
    if (!file_exists(db_path) || !db_path.has_filename()) return;
    const auto target = daily_backup_path(db_path, clock);
    const auto folder = target.parent_path();
    if (!util::fs::create_dirs(folder)) return;
    if (file_exists(target)) return;

    // The day's copy is about to be made, so any copy still in the folder,
    // of whatever day, was cut short: only one snapshot thread runs at a time
    // in the process (start_daily_backup_thread) and one process per user,
    // so none is being written now. Doing this only here, and not on a run
    // that finds the day's snapshot written, is enough: a copy is made (and
    // so cut short) only on a day without its snapshot, and the first run of
    // every later day makes one, so no leftover stays for good.
    remove_partial_copies(folder);

    std::optional<Connection> source;
    try {
        db_health::OpeningGuard opening;
        source.emplace(Connection::open_with(db_path, kOpenOptions));
        // A file that cannot be read fails the copy below, with its error.
        (void)db_health::make_first_read(*source);
    } catch (const util::sqlite::Error& e) {
        fmt::print(stderr, "[DB Backup] could not open source db: {}\n", e.what());
        return;
    }

    // The copy takes the day's name only once it is complete. It is made in
    // the folder found by following every link on the way to it: the home,
    // the data folder or "backups" may each be a link the user set up.
    std::error_code ec;
    const auto real_folder = std::filesystem::canonical(folder, ec);
    if (ec) {
        fmt::print(stderr, "[DB Backup] could not create backup file: {}: {}\n", folder.string(),
                   util::fs::os_error_text(ec.value()));
        return;
    }
    auto name = target.filename();
    name += kPartialSuffix;
    const CopyPath partial{real_folder / name, folder / name};
    const CopyOutcome copied = copy_database(*source, partial);
    if (copied == CopyOutcome::NotMade) return;
    if (copied == CopyOutcome::Failed || ::rename(partial.path.c_str(), (real_folder / target.filename()).c_str()) != 0) {
        ::unlink(partial.path.c_str());  // the copy's only file: its journal stays in memory
        return;
    }
    sync_folder(real_folder);
    fmt::print("[DB Backup] daily snapshot written to {}\n", target.string());
    std::fflush(stdout);
    prune_old_backups(folder);
}

void prune_old_backups(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> snapshots;
    for (auto& path : folder_entries(folder)) {
        if (path.extension() == kSnapshotExtension) snapshots.push_back(std::move(path));
    }
    if (snapshots.size() <= kKeptSnapshots) return;
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const auto& a, const auto& b) { return a.native() < b.native(); });
    for (std::size_t i = 0; i + kKeptSnapshots < snapshots.size(); ++i) {
        ::unlink(snapshots[i].c_str());  // a folder named like a snapshot stays
    }
}

void run_daily_backup(const std::filesystem::path& db_path, std::chrono::milliseconds delay, const Sleep& sleep,
                      const util::time::Clock& clock) {
    if (file_exists(daily_backup_path(db_path, clock))) return;
    sleep(delay);
    maybe_create_daily_backup(db_path, clock);
}

namespace {
std::atomic<bool> g_thread_running{false};
}  // namespace

bool start_daily_backup_thread(std::filesystem::path db_path) {
    return start_daily_backup_thread(
        std::move(db_path), std::chrono::seconds(20),
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, util::time::system_clock());
}

bool start_daily_backup_thread(std::filesystem::path db_path, std::chrono::milliseconds delay, Sleep sleep,
                               const util::time::Clock& clock) {
    if (g_thread_running.exchange(true)) return false;
    try {
        std::thread([path = std::move(db_path), delay, sleep = std::move(sleep), &clock] {
            struct Done {
                ~Done() { g_thread_running.store(false); }
            } done;
            run_daily_backup(path, delay, sleep, clock);
        }).detach();
    } catch (...) {
        g_thread_running.store(false);
        throw;
    }
    return true;
}

bool daily_backup_thread_running() { return g_thread_running.load(); }

DailyBackupWatch::DailyBackupWatch(std::filesystem::path db_path, const util::time::Clock& clock)
    : DailyBackupWatch(db_path, clock, [db_path] { return start_daily_backup_thread(db_path); }) {}

DailyBackupWatch::DailyBackupWatch(std::filesystem::path db_path, const util::time::Clock& clock, Start start)
    : db_path_(std::move(db_path)), clock_(clock), start_(std::move(start)),
      started_for_(daily_backup_path(db_path_, clock_)) {}

void DailyBackupWatch::look() {
    auto today = daily_backup_path(db_path_, clock_);
    if (today == started_for_) return;
    try {
        if (!start_()) return;
    } catch (const std::exception& e) {
        fmt::print(stderr, "[Tarnwick] failed to start the database snapshot thread: {}\n", e.what());
        return;
    }
    started_for_ = std::move(today);
}

}  // namespace storage::db_health
