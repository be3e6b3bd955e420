#include "tracking/tracking_sessions.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

#include <fmt/format.h>

#include "domain/periods.hpp"
#include "storage/activity_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/tracking_repo.hpp"

namespace tracking {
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

util::Result<std::vector<TrackingSessionItem>> get_tracking_sessions(std::string_view period,
                                                                     std::optional<std::int64_t> day_shift,
                                                                     const util::time::Clock& clock) {
    namespace periods = domain::periods;
    const util::time::ZonedTime now = util::time::now_local(clock);
    auto day = periods::shifted_day(now.date(), day_shift);
    if (!day) return util::make_error(day.error());
    const auto db = storage::db_path();
    if (!db) return util::make_error("Home directory not found");
    auto failed = [&](const std::string& error) -> util::Result<std::vector<TrackingSessionItem>> {
        db_health::handle_possible_corruption(*db, error, "get_tracking_sessions");
        return util::make_error(error);
    };
    auto conn = connect(*db);
    if (!conn) return failed(conn.error());
    auto range = periods::period_range(period, *day, now);
    if (!range) return util::make_error(range.error());

    const util::time::Instant start = range->start.instant;
    const util::time::Instant end = std::min(range->end.instant, now.instant);
    std::vector<TrackingSessionItem> items;
    if (end <= start) return items;  // wholly in the future

    const std::string end_text =
        range->end.instant <= now.instant ? periods::to_texts(*range).end : util::time::to_rfc3339_exact(now);
    auto rows = storage::tracking_repo::query_sessions_in_range(*conn, periods::to_texts(*range).start, end_text);
    if (!rows) return failed(rows.error());
    for (const auto& row : *rows) {
        const auto started = util::time::parse_rfc3339(row.started_at);
        if (!started) continue;
        std::optional<util::time::ZonedTime> ended;
        if (row.ended_at) ended = util::time::parse_rfc3339(*row.ended_at);
        const util::time::Instant from = std::max(started->instant, start);
        const util::time::Instant to = std::min(ended ? ended->instant : end, end);
        const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
        if (seconds < 1) continue;
        items.push_back({util::time::to_rfc3339_exact(util::time::to_local(from)),
                         util::time::to_rfc3339_exact(util::time::to_local(to)), seconds, row.source.value_or("")});
    }
    return items;
}

}  // namespace tracking
