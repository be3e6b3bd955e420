#pragma once
// Store of the tracking sessions (table tracking_sessions).
//
// Every database operation runs on the caller's connection, prepares its
// statement anew and returns SQLite's error text unchanged; nothing is
// printed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/time.hpp"

namespace util::sqlite {
class Connection;
}

namespace storage::tracking_repo {

struct TrackingSessionRow {
    std::string started_at;
    std::optional<std::string> ended_at;  // absent while the session is open
    friend bool operator==(const TrackingSessionRow&, const TrackingSessionRow&) = default;
};

struct TrackingSessionDetailRow {
    std::string started_at;
    std::optional<std::string> ended_at;
    std::optional<std::string> source;
    friend bool operator==(const TrackingSessionDetailRow&, const TrackingSessionDetailRow&) = default;
};

// Opens a session only when none is open; an open session is left as it is.
// One statement, so callers on different connections cannot both insert.
util::Status open_session(util::sqlite::Connection& db, const std::string& started_at, const std::string& source);

// Ends the open session with the latest started_at; none open changes nothing.
util::Status close_session(util::sqlite::Connection& db, const std::string& ended_at);

// The open session with the latest started_at, or nothing when none is open.
util::Result<std::optional<TrackingSessionRow>> newest_open_session(util::sqlite::Connection& db);

// Sessions with started_at < end and (open or ended_at > start), compared as
// text, ascending by started_at.
util::Result<std::vector<TrackingSessionRow>> query_overlap_sessions(util::sqlite::Connection& db,
                                                                     const std::string& start,
                                                                     const std::string& end);
util::Result<std::vector<TrackingSessionDetailRow>> query_sessions_in_range(util::sqlite::Connection& db,
                                                                            const std::string& start,
                                                                            const std::string& end);

// Whole seconds (truncated, never negative) of the session inside [from, to].
// An unparsable start gives 0; an open session or an unparsable end runs to `to`.
std::int64_t overlap_seconds(const TrackingSessionRow& row, const util::time::ZonedTime& from,
                             const util::time::ZonedTime& to);

}  // namespace storage::tracking_repo
