#pragma once
// The activity sampler: a background thread that samples, a few times a
// second, how long ago the user last typed, moved or clicked the mouse or
// scrolled, and where the pointer is, and keeps the figures of the current
// local 5-minute bucket: tracked and idle seconds, typing onsets with the
// intervals between them, pointer movements with their distance and a
// bot-risk score. About once a second the bucket is written whole as one row
// of `activity_buckets_5m`.
//
// One step is a function of the state, the monitor's reads and the clock
// (`Sampler::choose_step` before the sleep, `Sampler::step` after it), so
// tests script steps without waiting. The thread shares only the `tracking`
// flag and the database with the rest of the program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input_monitor.hpp"
#include "storage/activity_repo.hpp"
#include "util/guarded.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace sampling::activity_sampler {

using storage::activity_repo::KeyboardEventSample;
using storage::activity_repo::MouseEventSample;

// Step lengths: short while tracking and the user is active, long otherwise.
inline constexpr std::chrono::milliseconds kActiveStep{200};
inline constexpr std::chrono::milliseconds kIdleStep{1000};
// Input older than this (in every one of the five kinds) is idleness.
inline constexpr double kIdleSecs = 30.0;
// A key press newer than this after a pause at least this long is an onset.
inline constexpr double kOnsetSecs = 0.35;
// Pointer movements longer than this become mouse samples.
inline constexpr double kMouseSampleDistance = 0.5;
// A wall-clock gap this many whole seconds longer than the monotonic one is
// a sleep (or the clock set forward).
inline constexpr std::int64_t kSleepGapSecs = 90;

// The figures of the current bucket.
struct SamplerState {
    std::optional<platform::PointerPosition> last_position;  // at the previous tracking step
    std::optional<std::int64_t> last_key_ms;                 // Unix ms of the previous onset
    std::string bucket_start;                                // the bucket key
    std::vector<KeyboardEventSample> keyboard_events;        // onsets, oldest first
    std::vector<MouseEventSample> mouse_events;              // movements over 0.5, oldest first
    double tracked_secs = 0;
    double idle_secs = 0;
    double mouse_total_distance = 0;
    double previous_keyboard_idle = 0;
    double since_flush = 0;  // step lengths since the last write
};

// A state for `bucket_start` with no figures.
SamplerState fresh_state(std::string bucket_start);

// A state for `bucket_start` that goes on from the stored row of that bucket
// when there is one (the program restarted, or woke from a sleep, inside the
// bucket): its tracked and idle seconds (idle = tracked - active), its
// distance and both series read back. Only the previous onset time and the
// previous keyboard idle time start anew. A row that cannot be read, or whose
// series do not decode, gives a fresh state. `keep_position` is the pointer
// position to carry over.
SamplerState resume_state(const std::filesystem::path& db, std::string bucket_start,
                          std::optional<platform::PointerPosition> keep_position);

// 0 (human-like) to 1 (machine-like): how regular the intervals between
// typing onsets and the pointer distances are. 0 with at most 5 onsets and
// fewer than 10 mouse samples.
double bot_risk_score(std::span<const KeyboardEventSample> keyboard, std::span<const MouseEventSample> mouse);

// The row that the state writes, updated at `updated_at`.
storage::activity_repo::ActivityBucketRow bucket_row(const SamplerState& state, std::string updated_at);

// Writes the state's row (inserting it or replacing the stored row of its
// bucket) on a connection of its own. Never fails: an error is printed as one
// line and handed to the corruption check; the state is read, never changed.
void flush_state(const std::filesystem::path& db, const SamplerState& state,
                 const util::time::Clock& clock = util::time::system_clock());

// The sampler's writes, once a second for the life of the program, as
// flush_state makes them but on one connection kept from write to write:
// opening a connection (the file, its shared-memory index, the schema) costs
// more than the write itself. The connection is dropped after a failed write
// and whenever the path no longer names the file it was opened on (the file
// was moved aside as damaged), so the next write opens the file found there;
// letting go of a moved file leaves the side files at the old path (those of
// the file now there) alone. Whether its file was moved is asked of the
// connection itself (the file it holds open against the one at the path),
// so a move at any time after the opening is seen, even one made before the
// first write.
class BucketWriter {
public:
    // How a connection is opened: db_health::open_connection.
    using Opener = std::function<util::sqlite::Connection(const std::filesystem::path&)>;

    BucketWriter(std::filesystem::path db, const util::time::Clock& clock);
    // The same with connections opened through `open` (tests put a step of
    // their own right after the opening).
    BucketWriter(std::filesystem::path db, const util::time::Clock& clock, Opener open);
    ~BucketWriter();
    BucketWriter(const BucketWriter&) = delete;
    BucketWriter& operator=(const BucketWriter&) = delete;

    void write(const SamplerState& state);
    // Drops the connection (the next write opens one).
    void close();

private:
    struct Open;
    bool still_current() const;

    std::filesystem::path db_;
    const util::time::Clock& clock_;
    Opener opener_;
    std::unique_ptr<Open> open_;
};

// The key of the bucket holding the clock's now: its local start,
// "2026-12-14T10:35:00+01:00" (see domain::periods::bucket_start_for_time).
std::string bucket_start_now_rfc3339(const util::time::Clock& clock = util::time::system_clock());

// The sampling loop, one step at a time.
class Sampler {
public:
    // Starts with the bucket of now (going on from its stored row, if any).
    Sampler(std::filesystem::path db, util::Flag tracking, std::shared_ptr<platform::InputMonitor> input,
            const util::time::Clock& clock);

    // Reads the tracking flag and the five idle times: the length of the
    // coming step.
    std::chrono::milliseconds choose_step();

    // The rest of the step, after sleeping `length` (as chosen): sleep
    // detection, the bucket change, the figures and the write that falls due.
    // `length` is what the figures count, whatever the sleep really took.
    void step(std::chrono::milliseconds length);

    const SamplerState& state() const { return state_; }

private:
    void flush();
    bool detect_sleep();
    void track(double secs, const util::time::ZonedTime& now);
    void count_towards_flush(double secs);

    std::filesystem::path db_;
    util::Flag tracking_;
    std::shared_ptr<platform::InputMonitor> input_;
    const util::time::Clock& clock_;
    BucketWriter writer_;
    SamplerState state_;
    std::optional<util::time::Instant> previous_wall_;
    std::optional<util::time::Mono> previous_instant_;
};

// Starts the sampler thread ("pm-sampler") with the system's input monitor
// and clocks, and returns at once; the thread runs for the life of the
// process. Throws std::system_error when the thread cannot start.
void start_activity_sampler(const std::string& db_path, util::Flag tracking);

}  // namespace sampling::activity_sampler
