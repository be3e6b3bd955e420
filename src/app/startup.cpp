#include "app/startup.hpp"

#include "app/env_file.hpp"

namespace app::startup {

std::filesystem::path recomputed_db_path(const std::optional<std::filesystem::path>& home) {
    if (!home) return "tarnwick.db";
    return *home / ".tarnwick" / "tarnwick.db";
}

int run() {
    // 1. The environment file: the first of the candidates that loads.
    env_file::load_at_startup();

    return 0;
}

}  // namespace app::startup
