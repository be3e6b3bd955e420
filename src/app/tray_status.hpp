#pragma once
// The tray's face: its title (today's focus time, on-desk time or progress
// towards the daily goal, with a warning sign when tracking cannot run), the
// text of the "toggle" item and the icon, recomputed from the shared state
// whenever something changes and by the tray refresher every 1 or 5 seconds.
//
// Locks: the display, goal and toggle-handle locks are held only to copy a
// value out; a time cache's lock is held while that time is recomputed, so
// that concurrent refreshes compute it once. None is held while the UI thread
// changes the tray, since the UI thread takes the same locks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray_images.hpp"
#include "platform/desktop.hpp"
#include "platform/input_monitor.hpp"
#include "reporting/dto.hpp"
#include "storage/capture_repo.hpp"
#include "tracking/shared_state.hpp"
#include "util/time.hpp"

namespace app::tray {

inline constexpr std::string_view kTrayIconId = "tarnwick-tray";
// U+26A0 and the text-style variation selector U+FE0E.
inline constexpr std::string_view kWarningSign = "\u26A0\uFE0E";
// A cached time counts while at most this many whole seconds old.
inline constexpr std::int64_t kCacheFreshSecs = 14;
// The user counts as idle after this long without input.
inline constexpr double kIdleAfterSecs = 30;

using reporting::dto::TimeSeriesBucket;

// "{}h {}m": whole hours and the remaining whole minutes, unpadded.
std::string hours_minutes(std::uint64_t seconds);
// Over the buckets: the sum of each bucket's active seconds
// (active_ratio x tracked_ratio x bucket_secs, 0 when negative or undefined),
// rounded half away from zero.
std::uint64_t on_desk_seconds(std::span<const TimeSeriesBucket> buckets);
// The same sum with each bucket's active seconds times its goal share
// (green / (green + red) clamped to 0-1; 0 when that sum is not above 0).
std::uint64_t focus_seconds(std::span<const TimeSeriesBucket> buckets);
// Focus seconds as a whole percentage of the goal (minutes x 60, saturating):
// 0 for a goal of 0, else clamped to 0-999 and rounded half away from zero.
std::uint64_t goal_percentage(std::uint64_t focus_seconds, std::uint64_t goal_minutes);
// The title around a base text: "⚠︎ {base}", "⚠︎" alone, or the base.
std::string title_text(std::string_view base, bool warning);
// "Pause Tracking", "Resume Blocked" or "Resume Tracking".
std::string_view toggle_text(bool is_tracking, bool warning);
// The first that applies: warning -> error; not tracking or idle -> paused;
// on task -> default; else unrelated.
TrayImageKind icon_kind(bool warning, bool is_tracking, bool idle, bool off_task);
// The least of the idle times of key-down, mouse move, left and right
// button down and scroll; undefined answers are passed over; nothing when
// all five are undefined.
std::optional<double> idle_seconds(platform::InputMonitor& input);
// Idle when that least value is 30 s or more, or undefined.
bool user_idle(platform::InputMonitor& input);
// The refresher's pause after a refresh: 1 s while the user is active, else 5 s.
std::chrono::seconds refresher_pause(platform::InputMonitor& input);

// Today's 300-second chart buckets from local midnight, read from the
// database (captures and activity buckets); empty on any failure, and
// without waiting while the database is still being checked at start.
std::vector<TimeSeriesBucket> today_activity_time_series(const util::time::ZonedTime& now);

// The same buckets for a reader that asks again and again (the tray's
// refresh, up to once a second), at a lower cost: it keeps the day's
// captures it has read and afterwards reads only the ones added since. Each
// read also takes a digest of the day's captures from the index (a few
// thousand short entries) and compares it with that of what it holds: a
// capture edited, deleted or inserted under an old id from outside, or a
// table restored from a copy or replaced by a fresh file after a quarantine,
// makes it read the whole day again. The day's activity buckets are
// rewritten in place as input arrives, so their figures (at most 288 short
// rows) are read anew each time. What it keeps is also dropped when the
// day's range or the database path changes, and after a failed read, so each
// answer equals that of today_activity_time_series at the same moment. Any
// thread may call it.
class TodaySeriesReader {
public:
    // `clock` stands in for the time of a capture whose stored time does not read.
    explicit TodaySeriesReader(const util::time::Clock& clock = util::time::system_clock()) : clock_(&clock) {}

    std::vector<TimeSeriesBucket> read(const util::time::ZonedTime& now);

private:
    struct Kept {
        std::filesystem::path db;
        std::string start, end;  // the day's range as stored texts compare
        std::int64_t last_id = 0;
        storage::capture_repo::CaptureSetDigest digest;  // of the captures below
        std::vector<storage::capture_repo::CaptureVerdict> captures;
        std::vector<std::size_t> undated;  // captures whose stored time did not read
    };
    const util::time::Clock* clock_;
    std::mutex mutex_;  // kept_, held for the whole read
    std::optional<Kept> kept_;
};
// focus_seconds of today's buckets.
std::uint64_t working_seconds_today(const util::time::ZonedTime& now);

// What the tray shows.
struct TrayPicture {
    std::string title;
    std::string toggle;
    TrayImageKind icon = TrayImageKind::Default;
    friend bool operator==(const TrayPicture&, const TrayPicture&) = default;
};

// The tray's status display for one `TrayUiState`. Usable from any thread.
class TrayStatusDisplay {
public:
    struct Sources {
        // Null: the system's monitor, taken at the first picture.
        std::shared_ptr<platform::InputMonitor> input;
        const util::time::Clock* clock = &util::time::system_clock();
        // The watchdog's stalled mark (COLLECTOR_STALLED when empty).
        std::function<bool()> collector_stalled;
        // Today's chart buckets for the local time now (empty: a
        // TodaySeriesReader of the display's own).
        std::function<std::vector<TimeSeriesBucket>(const util::time::ZonedTime&)> today_series;
        // Whether the database may be read now without waiting (the start-up
        // check has finished); until then times show 0 and are not cached.
        std::function<bool()> database_ready;
    };

    TrayStatusDisplay(tracking::TrayUiState tray, Sources sources);

    // The set-up step has built the tray icon: from now on updates draw.
    void mark_built() { built_.store(true); }
    bool built() const { return built_.load(); }

    // Recomputes the picture and hands what changed to the UI thread (the
    // caller waits when on another thread). Does nothing before the icon
    // is built.
    void update(const platform::desktop::AppHandle& app, bool is_tracking);

    // The picture for the state as it is now (time caches used and filled).
    TrayPicture picture(bool is_tracking);

private:
    std::uint64_t cached_seconds(const util::SharedGuarded<tracking::TimeCache>& cache,
                                 const std::function<std::uint64_t(const std::vector<TimeSeriesBucket>&)>& from);
    void paint(const platform::desktop::AppHandle& app);

    tracking::TrayUiState tray_;
    Sources sources_;
    std::atomic<bool> built_{false};
    std::once_flag input_once_;
    std::mutex paint_mutex_;  // the picture below
    std::optional<TrayPicture> requested_;  // the latest picture handed to the UI thread
};

// Starts the tray refresher thread: forever, `refresh` with the current value
// of `tracking`, then `refresher_pause`. Throws std::system_error when the
// thread cannot start.
void start_tray_refresher(util::Flag tracking, std::function<void(bool is_tracking)> refresh,
                          std::shared_ptr<platform::InputMonitor> input);

}  // namespace app::tray
