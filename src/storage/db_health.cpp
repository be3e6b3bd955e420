#include "storage/db_health.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "storage/schema.hpp"
#include "util/fs.hpp"
#include "util/guarded.hpp"
#include "util/text.hpp"

namespace storage::db_health {

std::atomic<bool> REPAIRED_THIS_SESSION{false};

namespace {

using util::sqlite::Connection;
using util::sqlite::OpenOptions;

// The quarantine path of the latest successful quarantine of this run.
util::Guarded<std::optional<std::string>> LAST_BACKUP_PATH;
// Whole seconds since the epoch of the latest quarantine attempt that passed
// the 30 s guard (0: none yet).
std::atomic<std::int64_t> LAST_REPAIR_AT{0};

constexpr std::int64_t kRepairGuardSecs = 30;
constexpr std::array<std::string_view, 4> kCorruptionWords = {"malformed", "disk image", "file is not a database",
                                                              "sqlite_corrupt"};

const OpenOptions kOpenOptions{.create = true, .uri = true, .single_thread = true};

// The process's one idle connection (see hold_idle_connection).
struct IdleConnection {
    std::mutex mutex;
    std::filesystem::path path;  // empty: none wanted
    std::optional<Connection> connection;
};
IdleConnection& idle() {
    static IdleConnection instance;
    return instance;
}

// Held shared while connections are opened and make their first read,
// exclusively while a quarantine moves the files (see OpeningGuard).
std::shared_mutex& file_moves() {
    static std::shared_mutex instance;
    return instance;
}
thread_local int opening_depth = 0;

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// A database moved into quarantine during the run leaves a fresh, empty file
// behind. The first connection opened to it afterwards gives it the tables
// (and write-ahead logging) before it is handed out, so that no writer meets
// "no such table" until the next start. Later openers wait for that.
struct FreshAfterQuarantine {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
    std::atomic<bool> pending{false};
};
FreshAfterQuarantine& fresh() {
    static FreshAfterQuarantine instance;
    return instance;
}

void prepare_fresh_file(Connection& db, const std::filesystem::path& path) {
    auto& state = fresh();
    if (!state.pending.load()) return;
    std::lock_guard lock(state.mutex);
    if (!state.path || !same_path(*state.path, path)) return;
    try {
        db.exec("PRAGMA journal_mode=WAL;");
        if (!schema::create_all(db)) return;  // tried again by the next opener
    } catch (const util::sqlite::Error&) {
        return;
    }
    state.path.reset();
    state.pending.store(false);
    hold_idle_connection(path);
}

// A database file this program creates is readable by its owner only: it
// holds screen text. SQLite gives its side files the same mode.
void create_private_file(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.empty() || name == ":memory:" || name.rfind("file:", 0) == 0) return;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

std::int64_t unix_seconds(const util::time::Clock& clock) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

bool file_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves a "-wal" or "-shm" file into quarantine. One that cannot be moved is
// removed (or at least emptied): left beside a fresh database, the old log
// would be replayed into it.
void quarantine_side_file(const std::filesystem::path& side, const std::filesystem::path& target) {
    if (!file_exists(side)) return;
    if (::rename(side.c_str(), target.c_str()) == 0) return;
    if (::unlink(side.c_str()) == 0) return;
    (void)::truncate(side.c_str(), 0);
}

struct StartupGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
};
StartupGate& startup_gate() {
    static StartupGate instance;
    return instance;
}
thread_local bool passes_startup_gate = false;

}  // namespace

void close_startup_gate() {
    auto& gate = startup_gate();
    std::lock_guard lock(gate.mutex);
    gate.open = false;
}

void open_startup_gate() {
    auto& gate = startup_gate();
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
}

void wait_for_startup_gate() {
    if (passes_startup_gate) return;
    auto& gate = startup_gate();
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
}

bool startup_gate_open() {
    auto& gate = startup_gate();
    std::lock_guard lock(gate.mutex);
    return gate.open;
}

OpeningGuard::OpeningGuard() : outermost_(opening_depth == 0) {
    if (outermost_) file_moves().lock_shared();
    ++opening_depth;
}

OpeningGuard::~OpeningGuard() {
    --opening_depth;
    if (outermost_) file_moves().unlock_shared();
}

bool make_first_read(Connection& db) {
    try {
        db.prepare("SELECT count(*) FROM sqlite_master").step();
        return true;
    } catch (const util::sqlite::Error&) {
        return false;
    }
}

StartupGatePass::StartupGatePass() : previous_(passes_startup_gate) { passes_startup_gate = true; }
StartupGatePass::~StartupGatePass() { passes_startup_gate = previous_; }

Connection open_connection(const std::filesystem::path& path) {
    wait_for_startup_gate();
    OpeningGuard opening;
    create_private_file(path);
    auto db = Connection::open_with(path, kOpenOptions);
    db.busy_timeout(std::chrono::seconds(5));
    try {
        db.exec("PRAGMA synchronous=FULL;");
    } catch (const util::sqlite::Error&) {
        // The connection works all the same.
    }
    prepare_fresh_file(db, path);
    (void)make_first_read(db);
    return db;
}

std::optional<std::string> check_and_repair_at_startup(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;

    std::optional<std::string> answer;
    try {
        auto db = Connection::open_with(path, kOpenOptions);
        // Like every other connection it waits its turn behind another one
        // (a crash recovery of the log, a reader of the file).
        db.busy_timeout(std::chrono::seconds(5));
        auto check = db.prepare("PRAGMA quick_check;");
        if (check.step() && !check.is_null(0)) {
            try {
                answer = check.text(0);
            } catch (const util::sqlite::Error&) {
                // Not text: no "ok".
            }
        }
    } catch (const util::sqlite::Error& e) {
        // Only a damaged file moves. A check that could not run for another
        // reason (busy, locked, no permission, out of memory, I/O) says
        // nothing about the file, which stays where it is.
        if (!util::sqlite::is_corruption_code(e.code()) && !names_corruption(e.what())) {
            fmt::print(stderr, "[DB Repair] startup integrity check could not run for {}: {} — leaving the file in place\n",
                       path.string(), e.what());
            return std::nullopt;
        }
    }
    if (answer == "ok") return std::nullopt;

    fmt::print(stderr, "[DB Repair] startup integrity check failed for {} — quarantining and recreating\n",
               path.string());
    if (repair_if_corrupted(path, "startup integrity check")) return last_backup_path();
    return std::nullopt;
}

bool repair_if_corrupted(const std::filesystem::path& path, std::string_view context) {
    return repair_if_corrupted(path, context, util::time::system_clock());
}

bool repair_if_corrupted(const std::filesystem::path& path, std::string_view context, const util::time::Clock& clock) {
    const std::int64_t now = unix_seconds(clock);
    std::int64_t previous = LAST_REPAIR_AT.load();
    do {
        if (now - previous < kRepairGuardSecs) return false;
    } while (!LAST_REPAIR_AT.compare_exchange_weak(previous, now));

    if (!path.has_filename()) return false;
    const auto folder = path.parent_path() / "corrupted-backups";
    if (!util::fs::create_dirs(folder)) return false;

    // No connection is between its opening and its first read while the
    // files move, and the first one opened afterwards finds the fresh file
    // marked for its tables.
    std::unique_lock moves(file_moves());

    // The idle connection would keep the moved file's log alive and write
    // into it on close; let go of it first. The first connection to the fresh
    // file that replaces it gives it its tables and holds a new one.
    {
        auto& state = idle();
        std::lock_guard lock(state.mutex);
        if (same_path(state.path, path)) {
            state.connection.reset();
            state.path.clear();
        }
    }

    std::string name = path.filename().string();
    if (!util::text::is_valid_utf8(name)) name = "tarnwick.db";
    const std::string stamp = util::time::format(util::time::to_local(clock.now()), "%Y%m%d-%H%M%S");
    const auto target = folder / fmt::format("{}.corrupt-{}", name, stamp);
    if (::rename(path.c_str(), target.c_str()) != 0) return false;

    for (std::string_view suffix : {"-wal", "-shm"}) {
        auto side = path;
        side += std::string(suffix);
        quarantine_side_file(side, folder / fmt::format("{}{}.corrupt-{}", name, suffix, stamp));
    }

    fmt::print(stderr,
               "[DB Repair] {}: corrupted database quarantined at {} — a fresh database will be created. Prior data "
               "can still be recovered from that file with `sqlite3 <path> .recover`.\n",
               context, target.string());
    REPAIRED_THIS_SESSION.store(true);
    LAST_BACKUP_PATH.set(target.string());
    {
        auto& state = fresh();
        std::lock_guard lock(state.mutex);
        state.path = path;
        state.pending.store(true);
    }
    return true;
}

bool names_corruption(std::string_view error_text) {
    const std::string lower = util::text::to_lower(error_text);
    for (std::string_view word : kCorruptionWords) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

void handle_possible_corruption(const std::filesystem::path& path, std::string_view error_text,
                                std::string_view context) {
    if (names_corruption(error_text)) (void)repair_if_corrupted(path, context);
}

std::optional<std::string> last_backup_path() { return LAST_BACKUP_PATH.get().value_or(std::nullopt); }

DbHealthStatus db_health_status() {
    DbHealthStatus status;
    status.repaired_this_session = REPAIRED_THIS_SESSION.load();
    status.corrupted_backup_path = last_backup_path();
    return status;
}

util::json::Ordered to_json(const DbHealthStatus& status) {
    util::json::Ordered out = util::json::Ordered::object();
    out["repaired_this_session"] = status.repaired_this_session;
    if (status.corrupted_backup_path) {
        out["corrupted_backup_path"] = *status.corrupted_backup_path;
    } else {
        out["corrupted_backup_path"] = nullptr;
    }
    return out;
}

std::string get_db_health_json() {
    // The answer tells the outcome of the start-up check, so it waits for it.
    wait_for_startup_gate();
    return util::json::dump_compact(to_json(db_health_status()));
}

void hold_idle_connection(const std::filesystem::path& path) {
    OpeningGuard opening;
    auto& state = idle();
    std::lock_guard lock(state.mutex);
    state.connection.reset();
    state.path = path;
    try {
        auto db = Connection::open_with(path, OpenOptions{.create = false, .uri = true});
        // One read attaches the connection to the write-ahead log.
        if (make_first_read(db)) state.connection.emplace(std::move(db));
    } catch (const util::sqlite::Error&) {
        // Without it every close checkpoints; nothing else changes.
    }
}

void release_idle_connection() {
    auto& state = idle();
    std::lock_guard lock(state.mutex);
    state.connection.reset();
    state.path.clear();
}

void reset_session_state() {
    open_startup_gate();
    release_idle_connection();
    {
        auto& state = fresh();
        std::lock_guard lock(state.mutex);
        state.path.reset();
        state.pending.store(false);
    }
    REPAIRED_THIS_SESSION.store(false);
    LAST_BACKUP_PATH.set(std::nullopt);
    LAST_REPAIR_AT.store(0);
}

}  // namespace storage::db_health
