#include "storage/tracking_repo.hpp"

#include <algorithm>

#include "util/sqlite.hpp"

namespace storage::tracking_repo {
namespace {

constexpr const char* kOverlapCondition =
    " FROM tracking_sessions WHERE started_at < ?2 AND (ended_at IS NULL OR ended_at > ?1)"
    " ORDER BY started_at ASC";

}  // namespace

util::Status open_session(util::sqlite::Connection& db, const std::string& started_at, const std::string& source) {
    return util::capture_errors([&] {
        // The check and the insert are one statement: SQLite takes the write
        // lock before it evaluates the condition, so concurrent callers are
        // serialised and at most one of them inserts.
        auto st = db.prepare(
            "INSERT INTO tracking_sessions (started_at, ended_at, source) "
            "SELECT ?1, NULL, ?2 WHERE NOT EXISTS (SELECT 1 FROM tracking_sessions WHERE ended_at IS NULL)");
        st.bind_all(started_at, source);
        st.execute();
    });
}

util::Status close_session(util::sqlite::Connection& db, const std::string& ended_at) {
    return util::capture_errors([&] {
        auto st = db.prepare(
            "UPDATE tracking_sessions SET ended_at = ?1 WHERE id = "
            "(SELECT id FROM tracking_sessions WHERE ended_at IS NULL ORDER BY started_at DESC LIMIT 1)");
        st.bind(1, ended_at);
        st.execute();
    });
}

util::Result<std::optional<TrackingSessionRow>> newest_open_session(util::sqlite::Connection& db) {
    return util::capture_errors([&] {
        auto st = db.prepare(
            "SELECT started_at, ended_at FROM tracking_sessions WHERE ended_at IS NULL "
            "ORDER BY started_at DESC LIMIT 1");
        std::optional<TrackingSessionRow> row;
        if (st.step()) row = TrackingSessionRow{st.text(0), st.opt_text(1)};
        return row;
    });
}

util::Result<std::vector<TrackingSessionRow>> query_overlap_sessions(util::sqlite::Connection& db,
                                                                     const std::string& start,
                                                                     const std::string& end) {
    return util::capture_errors([&] {
        auto st = db.prepare(std::string("SELECT started_at, ended_at") + kOverlapCondition);
        st.bind_all(start, end);
        std::vector<TrackingSessionRow> rows;
        while (st.step()) rows.push_back({st.text(0), st.opt_text(1)});
        return rows;
    });
}

util::Result<std::vector<TrackingSessionDetailRow>> query_sessions_in_range(util::sqlite::Connection& db,
                                                                            const std::string& start,
                                                                            const std::string& end) {
    return util::capture_errors([&] {
        auto st = db.prepare(std::string("SELECT started_at, ended_at, source") + kOverlapCondition);
        st.bind_all(start, end);
        std::vector<TrackingSessionDetailRow> rows;
        while (st.step()) rows.push_back({st.text(0), st.opt_text(1), st.opt_text(2)});
        return rows;
    });
}

std::int64_t overlap_seconds(const TrackingSessionRow& row, const util::time::ZonedTime& from,
                             const util::time::ZonedTime& to) {
    auto started = util::time::parse_rfc3339(row.started_at);
    if (!started) return 0;
    std::optional<util::time::ZonedTime> ended;
    if (row.ended_at) ended = util::time::parse_rfc3339(*row.ended_at);
    auto begin = std::max(started->instant, from.instant);
    auto finish = std::min(ended ? ended->instant : to.instant, to.instant);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(finish - begin).count();
    return std::max<std::int64_t>(secs, 0);
}

}  // namespace storage::tracking_repo
