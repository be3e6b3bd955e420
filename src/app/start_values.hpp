#pragma once
// The start values that start-up derives from the settings and the database.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/sqlite.hpp"

namespace app::start_values {

// "interval_secs" clamped to 5-3600 seconds.
std::uint64_t capture_interval_secs(std::uint64_t interval_secs);

// The capture-cache lifetime in seconds: 60 when "cache_ttl_minutes" is 0,
// else the minutes capped at 240, times 60.
std::uint64_t cache_ttl_secs(std::uint64_t cache_ttl_minutes);

// Whether the newest stored capture was unrelated to the goal. No row, a
// NULL in either column or any error gives false.
bool off_task_from_connection(util::sqlite::Connection& db);

// The same, opening its own connection to the database at `db_path`; no
// path, no connection or any error gives false. Prints nothing.
bool off_task(const std::optional<std::filesystem::path>& db_path);

}  // namespace app::start_values
