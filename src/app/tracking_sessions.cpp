#include "app/tracking_sessions.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

#include <fmt/format.h>

#include "storage/activity_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/tracking_repo.hpp"

namespace app {
namespace {

namespace db_health = storage::db_health;

// A connection, or the error text of the failed open.
util::Result<util::sqlite::Connection> connect(const std::filesystem::path& db) {
    try {
        return db_health::open_connection(db);
    } catch (const std::exception& e) {
        return util::make_error(e.what());
    }
}

}  // namespace

void open_tracking_session_safe(const std::filesystem::path& db, const std::string& started_at,
                                std::string_view source) {
    auto conn = connect(db);
    if (!conn) {
        std::cerr << fmt::format("[Tarnwick] open_session ({}) could not open db: {}\n", source, conn.error());
        db_health::handle_possible_corruption(db, conn.error(), "open_session");
        return;
    }
    auto opened = storage::tracking_repo::open_session(*conn, started_at, std::string(source));
    if (!opened) {
        std::cerr << fmt::format("[Tarnwick] open_session ({}) failed: {}\n", source, opened.error());
        db_health::handle_possible_corruption(db, opened.error(), "open_session");
    }
}

void close_tracking_session_safe(const std::filesystem::path& db, const std::string& ended_at) {
    auto conn = connect(db);
    if (!conn) {
        std::cerr << fmt::format("[Tarnwick] close_session could not open db: {}\n", conn.error());
        db_health::handle_possible_corruption(db, conn.error(), "close_session");
        return;
    }
    auto closed = storage::tracking_repo::close_session(*conn, ended_at);
    if (!closed) {
        std::cerr << fmt::format("[Tarnwick] close_session failed: {}\n", closed.error());
        db_health::handle_possible_corruption(db, closed.error(), "close_session");
    }
}

util::Result<std::optional<util::time::ZonedTime>> last_sign_of_life(const std::filesystem::path& db) {
    auto conn = connect(db);
    if (!conn) return util::make_error(conn.error());
    auto latest = storage::activity_repo::latest_update(*conn);
    if (!latest) return util::make_error(latest.error());
    if (!*latest) return std::optional<util::time::ZonedTime>();
    return util::time::parse_rfc3339(**latest);
}

void close_session_left_open(const std::filesystem::path& db,
                             const std::optional<util::time::ZonedTime>& last_sign_of_life,
                             const util::time::Clock& clock) {
    auto conn = connect(db);
    if (!conn) return;  // the start-up session's own open reports the failure
    auto open = storage::tracking_repo::newest_open_session(*conn);
    if (!open) {
        std::cerr << fmt::format("[Tarnwick] close_session failed: {}\n", open.error());
        db_health::handle_possible_corruption(db, open.error(), "close_session");
        return;
    }
    if (!*open) return;
    const auto started = util::time::parse_rfc3339((*open)->started_at);
    std::string end = (*open)->started_at;
    if (started && last_sign_of_life) {
        const util::time::Instant last = std::min(last_sign_of_life->instant, clock.now());
        if (last > started->instant) end = util::time::to_rfc3339_exact(util::time::to_local(last));
    }
    close_tracking_session_safe(db, end);
}

util::json::Ordered to_json(const TrackingSessionItem& item) {
    util::json::Ordered o = util::json::Ordered::object();
    o["started_at"] = item.started_at;
    o["paused_at"] = item.paused_at;
    o["total_seconds"] = item.total_seconds;
    o["source"] = item.source;
    return o;
}

util::json::Ordered to_json(const std::vector<TrackingSessionItem>& items) {
    util::json::Ordered a = util::json::Ordered::array();
    for (const auto& item : items) a.push_back(to_json(item));
    return a;
}

}  // namespace app
