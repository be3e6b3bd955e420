#pragma once
// The tracking sessions: the two writers that every path uses (they never
// fail outward: a failure is printed and handed to the corruption check),
// the start-up repair of a session that an earlier run left open, and the
// page's list of the sessions of a period.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace tracking {

// Opens a session at `started_at` with `source` unless one is open.
void open_tracking_session_safe(const std::filesystem::path& db, const std::string& started_at,
                                std::string_view source);

// Ends the open session with the latest start at `ended_at`; none open
// changes nothing.
void close_tracking_session_safe(const std::filesystem::path& db, const std::string& ended_at);

// The program's last sign of life in an earlier run: the latest update time
// of the activity buckets, which the sampler rewrites every second while the
// program runs. Read at start-up before this run's sampler writes. Nothing
// when there is no bucket; an error when the database cannot be read.
util::Result<std::optional<util::time::ZonedTime>> last_sign_of_life(const std::filesystem::path& db);

// A session left open by a run that ended without closing it (quit, crash,
// kill) would count the time the program was not running as tracked: it is
// closed at that run's last sign of life, or at its own start when there is
// no later sign (never after `now`). Nothing open changes nothing.
void close_session_left_open(const std::filesystem::path& db,
                             const std::optional<util::time::ZonedTime>& last_sign_of_life,
                             const util::time::Clock& clock = util::time::system_clock());

// One session as the page lists it, clipped to the period and the present.
struct TrackingSessionItem {
    std::string started_at;
    std::string paused_at;
    std::int64_t total_seconds = 0;  // at least 1
    std::string source;              // "" when the row has none
    friend bool operator==(const TrackingSessionItem&, const TrackingSessionItem&) = default;
};

// {"started_at", "paused_at", "total_seconds", "source"}.
util::json::Ordered to_json(const TrackingSessionItem& item);
util::json::Ordered to_json(const std::vector<TrackingSessionItem>& items);

// The sessions of the period ("daily", "weekly", "monthly"; any other text is
// one day) that ends `day_shift` days from today (none is 0), oldest first:
// each clipped to the period and to the present (an open session runs to
// now or to the period's end), at least 1 s long. A period wholly in the
// future is empty without a query. Errors: "Home directory not found", a
// day shift out of range, the database's error text (also handed to the
// corruption check).
util::Result<std::vector<TrackingSessionItem>> get_tracking_sessions(
    std::string_view period, std::optional<std::int64_t> day_shift,
    const util::time::Clock& clock = util::time::system_clock());

}  // namespace tracking
