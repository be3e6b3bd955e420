#include "app/start_values.hpp"

#include <algorithm>
#include <chrono>

#include "domain/capture_classification.hpp"

namespace app::start_values {
namespace {

// A connection as every database user opens one: busy time-out 5 s,
// synchronous writes.
util::sqlite::Connection open_database(const std::filesystem::path& path) {
    auto db = util::sqlite::Connection::open(path);
    db.busy_timeout(std::chrono::seconds(5));
    db.exec("PRAGMA synchronous=FULL;");
    return db;
}

}  // namespace

std::uint64_t capture_interval_secs(std::uint64_t interval_secs) {
    return std::clamp<std::uint64_t>(interval_secs, 5, 3600);
}

std::uint64_t cache_ttl_secs(std::uint64_t cache_ttl_minutes) {
    if (cache_ttl_minutes == 0) return 60;
    return std::min<std::uint64_t>(cache_ttl_minutes, 240) * 60;
}

bool off_task_from_connection(util::sqlite::Connection& db) {
    try {
        auto stmt = db.prepare(
            "SELECT llm_category, relevance_score FROM capture_classifications ORDER BY timestamp DESC LIMIT 1");
        if (!stmt.step()) return false;
        if (stmt.is_null(0) || stmt.is_null(1)) return false;
        return domain::capture_classification::is_unrelated(stmt.text(0), stmt.int64(1));
    } catch (const util::sqlite::Error&) {
        return false;
    }
}

bool off_task(const std::optional<std::filesystem::path>& db_path) {
    if (!db_path) return false;
    try {
        auto db = open_database(*db_path);
        return off_task_from_connection(db);
    } catch (const util::sqlite::Error&) {
        return false;
    }
}

}  // namespace app::start_values
