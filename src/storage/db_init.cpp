#include "storage/db_init.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "storage/db_health.hpp"
#include "storage/legacy_import.hpp"
#include "storage/schema.hpp"
#include "util/fs.hpp"
#include "util/sqlite.hpp"

namespace storage {

std::optional<std::filesystem::path> db_path() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".tarnwick" / "tarnwick.db";
}

std::filesystem::path startup_db_path() { return db_path().value_or(std::filesystem::path("tarnwick.db")); }

util::Status ensure_db_initialized() { return ensure_db_initialized(db_path()); }

util::Status ensure_db_initialized(const std::optional<std::filesystem::path>& path) {
    if (!path) return util::Error{"Home directory not found"};
    if (auto folder = path->parent_path(); !folder.empty()) {
        if (auto made = util::fs::create_dirs(folder); !made) return made;
    }

    if (auto backup = db_health::check_and_repair_at_startup(*path)) {
        fmt::print(stderr, "[DB Repair] Previous database was corrupted and has been reset. Backup kept at: {}\n",
                   *backup);
    }

    try {
        auto db = db_health::open_connection(*path);
        db.exec("PRAGMA journal_mode=WAL;");
        if (auto created = schema::create_all(db); !created) return created;
        if (auto imported = migrate_legacy_json_if_needed(db); !imported) return imported;
    } catch (const util::sqlite::Error& e) {
        return util::Error{e.what()};
    }

    db_health::hold_idle_connection(*path);
    return {};
}

std::filesystem::path initialize_database_at_startup() {
    if (auto done = ensure_db_initialized(); !done) {
        fmt::print(stderr, "[DB] initialization failed: {}\n", done.error());
    }
    return startup_db_path();
}

std::filesystem::path initialize_database_in_background(std::function<void(const std::filesystem::path&)> then) {
    db_health::close_startup_gate();
    try {
        std::thread([then = std::move(then)] {
            // The gate opens whatever happens here.
            struct OpenAtEnd {
                ~OpenAtEnd() { db_health::open_startup_gate(); }
            } open_at_end;
            db_health::StartupGatePass pass;
            try {
                const auto path = initialize_database_at_startup();
                if (then) then(path);
            } catch (const std::exception& e) {
                fmt::print(stderr, "[DB] initialization failed: {}\n", e.what());
            }
        }).detach();
    } catch (...) {
        db_health::open_startup_gate();
        throw;
    }
    return startup_db_path();
}

}  // namespace storage
