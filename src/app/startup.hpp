#pragma once
#include <filesystem>
#include <optional>

namespace app::startup {

// The database path start-up falls back to when the database could not be
// initialised: "tarnwick.db" in ".tarnwick" under the home folder, or the
// relative path "tarnwick.db" when there is no home folder.
std::filesystem::path recomputed_db_path(const std::optional<std::filesystem::path>& home);

// The program's start-up sequence; hands the main thread to the desktop
// shell's event loop and gives the process's exit code.
int run();

}  // namespace app::startup
