#pragma once
// The life of the database file: how every part of the program opens it, how
// a damaged file is found (an integrity check at start, the text or code of
// any later error) and moved aside into "corrupted-backups" so that the next
// connection starts a fresh file, and the record of whether that happened in
// this run.
//
// Any thread may call everything here. Connections are never shared: each
// operation opens its own and drops it when done.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace storage::db_health {

// Set by every successful quarantine of this run; never reset.
extern std::atomic<bool> REPAIRED_THIS_SESSION;

// Opens a new connection (a missing file is created, owner-only): busy
// time-out 5 s, "PRAGMA synchronous=FULL;" (a failure of the pragma is
// ignored), tied to the side files of the file it opened (see OpeningGuard).
// The journal mode is not set here: the file keeps the WAL mode
// set once at start; the first connection opened to the fresh file after a
// quarantine during the run first sets WAL mode and creates every table and
// index (the start-up batches, safe to run again). Throws
// util::sqlite::Error. The caller keeps the connection on one thread and
// closes it when its operation is done.
util::sqlite::Connection open_connection(const std::filesystem::path& path);

// The start-up gate. Start-up checks the database on a thread of its own
// while the window and the tray come up; until it opens the gate, every
// `open_connection` waits, so nothing reads or writes the file before it has
// been checked. The gate is open unless start-up closes it.
void close_startup_gate();
void open_startup_gate();
// Whether connections may be opened now (never waits).
bool startup_gate_open();
// Waits until connections may be opened (at once on the checking thread).
void wait_for_startup_gate();
// The thread that checks and prepares the database passes the gate while an
// object of this type lives on it.
class StartupGatePass {
public:
    StartupGatePass();
    ~StartupGatePass();
    StartupGatePass(const StartupGatePass&) = delete;
    StartupGatePass& operator=(const StartupGatePass&) = delete;

private:
    bool previous_;
};

// SQLite opens a database's write-ahead log and its index by name, at a
// connection's first read, and keeps them for the connection's life. A
// connection opened just before a quarantine but first reading after it would
// pair the moved file with the fresh file's log and index. So a connection is
// opened and makes its first read while an object of this type lives, and a
// quarantine moves the files only while none does: every connection is tied
// to the side files of the file it opened. (A connection of the moved file
// never checkpoints into or deletes the side files at the old path when it
// closes: SQLite sees that its file is no longer the one at that path.)
// Several threads hold it at once; it may be nested on one thread.
class OpeningGuard {
public:
    OpeningGuard();
    ~OpeningGuard();
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;

private:
    bool outermost_;
};

// A connection's first read, which opens the log and index of its file (to
// be made under an OpeningGuard). False when the file cannot be read now; the
// connection's own reads then report why.
bool make_first_read(util::sqlite::Connection& db);

// The start-up integrity check ("PRAGMA quick_check;"), run before the first
// connection. Gives the quarantine path when it moved a damaged file aside.
// A file that cannot be checked for another reason (busy, no permission, out
// of memory) is left where it is.
std::optional<std::string> check_and_repair_at_startup(const std::filesystem::path& path);

// Moves the database file (and its "-wal"/"-shm" files) into
// "corrupted-backups" beside it. True when the database file was moved by
// this call. Refused silently within 30 s of the previous attempt.
bool repair_if_corrupted(const std::filesystem::path& path, std::string_view context);
bool repair_if_corrupted(const std::filesystem::path& path, std::string_view context, const util::time::Clock& clock);

// True when an error text names corruption ("malformed", "disk image",
// "file is not a database", "sqlite_corrupt", in any case).
bool names_corruption(std::string_view error_text);

// Quarantines the database when the error text names corruption; any other
// error (busy, locked, missing table, constraint...) changes nothing.
void handle_possible_corruption(const std::filesystem::path& path, std::string_view error_text,
                                std::string_view context);

// The quarantine path of the latest successful quarantine of this run.
std::optional<std::string> last_backup_path();

// The answer of "get_db_health".
struct DbHealthStatus {
    bool repaired_this_session = false;
    std::optional<std::string> corrupted_backup_path;
};

DbHealthStatus db_health_status();
util::json::Ordered to_json(const DbHealthStatus& status);
// The "get_db_health" answer as compact JSON text, given once the start-up
// check is done (see the start-up gate), so that it tells its outcome.
std::string get_db_health_json();

// While a process holds at least one connection to a WAL database, closing
// the others neither checkpoints nor deletes the "-wal"/"-shm" files. With a
// connection per operation that saving is large, so the process keeps one
// idle connection to its database, held from the end of the start-up
// initialisation on. It is closed before any quarantine.
void hold_idle_connection(const std::filesystem::path& path);
void release_idle_connection();

// Opens the start-up gate and forgets this run's quarantine record, the 30 s
// guard and the idle connection (tests start each case from a clean process state).
void reset_session_state();

}  // namespace storage::db_health
