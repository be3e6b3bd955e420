#pragma once
// Where the database lives and the start-up routine that makes it ready.
#include <filesystem>
#include <functional>
#include <optional>

#include "util/result.hpp"

namespace storage {

// home folder / ".tarnwick" / "tarnwick.db"; nothing when there is no home
// folder. Creates nothing.
std::optional<std::filesystem::path> db_path();

// db_path(), or the bare name "tarnwick.db" (relative to the working folder)
// when there is no home folder: the path start-up hands to its threads.
std::filesystem::path startup_db_path();

// Makes the database at db_path() ready: creates the data folder (owner-only),
// runs the start-up integrity check (quarantining a damaged file), switches
// the file to write-ahead logging, creates every missing table and index,
// adds the `activity_label` column to older capture tables and imports the
// legacy record file into an empty capture table. The first failing step ends
// it with its error text; every step is safe to run again at the next start.
util::Status ensure_db_initialized();
// The same for a given path; no path gives "Home directory not found".
util::Status ensure_db_initialized(const std::optional<std::filesystem::path>& path);

// Start-up's database step: ensure_db_initialized(), and on failure the line
// "[DB] initialization failed: {}" on standard error. Never fails; gives the
// database path for the rest of start-up (startup_db_path()).
std::filesystem::path initialize_database_at_startup();

// The same off the path to the window and the tray: closes the start-up gate
// (storage::db_health), then on a thread of its own runs
// initialize_database_at_startup() and `then` (start-up's own first reads
// and writes, which pass the gate), and opens the gate. Gives the database
// path at once. Throws std::system_error when the thread cannot start (the
// gate is open again then).
std::filesystem::path initialize_database_in_background(std::function<void(const std::filesystem::path&)> then);

}  // namespace storage
