#include "sampling/activity_sampler.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "domain/periods.hpp"
#include "storage/db_health.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"

namespace sampling::activity_sampler {
namespace {

using platform::InputEvent;
namespace db_health = storage::db_health;

// Sums of nominal step lengths (0.2 s each) drift a little below their true
// value; figures compared with whole seconds allow for that.
constexpr double kSumSlack = 1e-6;

std::int64_t whole_seconds(double secs) { return static_cast<std::int64_t>(std::floor(secs + kSumSlack)); }

struct IdleTimes {
    double keyboard = 0, moved = 0, left = 0, right = 0, scroll = 0;
    bool any_under(double secs) const {
        return keyboard < secs || moved < secs || left < secs || right < secs || scroll < secs;
    }
    bool all_at_least(double secs) const {
        return keyboard >= secs && moved >= secs && left >= secs && right >= secs && scroll >= secs;
    }
};

IdleTimes read_idle(platform::InputMonitor& input) {
    return {input.seconds_since_last(InputEvent::key_down), input.seconds_since_last(InputEvent::mouse_moved),
            input.seconds_since_last(InputEvent::left_mouse_down),
            input.seconds_since_last(InputEvent::right_mouse_down),
            input.seconds_since_last(InputEvent::scroll_wheel)};
}

// A number of a stored series; null stands for a value that was not finite.
util::Result<double> read_number(const util::json::Value& v) {
    if (v.is_null()) return std::nan("");
    if (!v.is_number()) return util::json::invalid_type(v, "a number");
    return v.get<double>();
}

// The field `key` of a stored sample.
const util::json::Value* field(const util::json::Value& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::vector<KeyboardEventSample>> read_keyboard_series(const std::string& text) {
    auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<KeyboardEventSample> out;
    out.reserve(parsed->size());
    for (const auto& item : *parsed) {
        if (!item.is_object()) return std::nullopt;
        const auto* ts = field(item, "ts");
        const auto* key = field(item, "key");
        const auto* delta = field(item, "delta_ms");
        if (!ts || !key || !delta) return std::nullopt;
        auto t = util::json::read_string(*ts);
        auto k = util::json::read_string(*key);
        auto d = util::json::read_i64(*delta);
        if (!t || !k || !d) return std::nullopt;
        out.push_back({std::move(*t), std::move(*k), *d});
    }
    return out;
}

std::optional<std::vector<MouseEventSample>> read_mouse_series(const std::string& text) {
    auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<MouseEventSample> out;
    out.reserve(parsed->size());
    for (const auto& item : *parsed) {
        if (!item.is_object()) return std::nullopt;
        const auto* ts = field(item, "ts");
        if (!ts) return std::nullopt;
        auto t = util::json::read_string(*ts);
        if (!t) return std::nullopt;
        MouseEventSample s{std::move(*t)};
        for (auto [key, target] : {std::pair{"x", &s.x}, {"y", &s.y}, {"dx", &s.dx}, {"dy", &s.dy},
                                   {"distance", &s.distance}}) {
            const auto* v = field(item, key);
            if (!v) return std::nullopt;
            auto n = read_number(*v);
            if (!n) return std::nullopt;
            *target = *n;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Coefficient of variation (population standard deviation over the mean);
// 1 with fewer than two values or a mean of 0 or less.
double variation(const std::vector<double>& values) {
    if (values.size() < 2) return 1.0;
    double sum = 0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    if (!(mean > 0)) return 1.0;
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(values.size())) / mean;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

SamplerState fresh_state(std::string bucket_start) {
    SamplerState s;
    s.bucket_start = std::move(bucket_start);
    return s;
}

SamplerState resume_state(const std::filesystem::path& db, std::string bucket_start,
                          std::optional<platform::PointerPosition> keep_position) {
    SamplerState state = fresh_state(bucket_start);
    state.last_position = keep_position;
    std::optional<storage::activity_repo::ActivityBucketRow> row;
    try {
        auto conn = db_health::open_connection(db);
        auto stored = storage::activity_repo::get_bucket(conn, bucket_start);
        if (stored) row = std::move(*stored);
    } catch (const std::exception&) {
        // The first write reports a database that cannot be opened.
    }
    if (!row) return state;
    auto keyboard = read_keyboard_series(row->keyboard_series_json);
    auto mouse = read_mouse_series(row->mouse_series_json);
    if (!keyboard || !mouse) return state;
    state.keyboard_events = std::move(*keyboard);
    state.mouse_events = std::move(*mouse);
    state.tracked_secs = static_cast<double>(std::max<std::int64_t>(row->tracked_seconds, 0));
    state.idle_secs = std::max(0.0, state.tracked_secs - static_cast<double>(row->active_seconds));
    state.mouse_total_distance = std::isfinite(row->mouse_total_distance) ? row->mouse_total_distance : 0.0;
    return state;
}

double bot_risk_score(std::span<const KeyboardEventSample> keyboard, std::span<const MouseEventSample> mouse) {
    if (keyboard.size() <= 5 && mouse.size() < 10) return 0.0;
    std::vector<double> intervals;
    intervals.reserve(keyboard.size());
    for (const auto& k : keyboard) {
        if (k.delta_ms > 0) intervals.push_back(static_cast<double>(k.delta_ms));
    }
    // A distance that was not finite (written as null) says nothing about
    // regularity and would make the whole score unreadable.
    std::vector<double> distances;
    distances.reserve(mouse.size());
    for (const auto& m : mouse) {
        if (std::isfinite(m.distance)) distances.push_back(m.distance);
    }
    return clamp01(0.6 * clamp01(1.0 - variation(intervals)) + 0.4 * clamp01(1.0 - variation(distances)));
}

storage::activity_repo::ActivityBucketRow bucket_row(const SamplerState& state, std::string updated_at) {
    storage::activity_repo::ActivityBucketRow row;
    row.bucket_start = state.bucket_start;
    row.tracked_seconds = whole_seconds(state.tracked_secs);
    row.active_seconds = std::max<std::int64_t>(row.tracked_seconds - whole_seconds(state.idle_secs), 0);
    row.keyboard_count = static_cast<std::int64_t>(state.keyboard_events.size());
    row.mouse_count = static_cast<std::int64_t>(state.mouse_events.size());
    row.mouse_total_distance = state.mouse_total_distance;
    row.keyboard_series_json = storage::activity_repo::series_json(std::span(state.keyboard_events));
    row.mouse_series_json = storage::activity_repo::series_json(std::span(state.mouse_events));
    row.bot_risk_score = bot_risk_score(state.keyboard_events, state.mouse_events);
    row.updated_at = std::move(updated_at);
    return row;
}

void flush_state(const std::filesystem::path& db, const SamplerState& state, const util::time::Clock& clock) {
    BucketWriter(db, clock).write(state);
}

struct BucketWriter::Open {
    util::sqlite::Connection conn;
};

BucketWriter::BucketWriter(std::filesystem::path db, const util::time::Clock& clock)
    : BucketWriter(std::move(db), clock, db_health::open_connection) {}

BucketWriter::BucketWriter(std::filesystem::path db, const util::time::Clock& clock, Opener open)
    : db_(std::move(db)), clock_(clock), opener_(std::move(open)) {}

BucketWriter::~BucketWriter() = default;

void BucketWriter::close() { open_.reset(); }

// Asked of the connection rather than compared with the identity of the file
// found at the path after the opening: a quarantine between the opening and
// that look would pass the fresh file's identity off as the connection's,
// and the writes would go on into the moved file.
bool BucketWriter::still_current() const { return !open_->conn.file_moved(); }

void BucketWriter::write(const SamplerState& state) {
    const auto row = bucket_row(state, util::time::now_rfc3339(clock_));
    if (open_ && !still_current()) open_.reset();
    if (!open_) {
        try {
            auto conn = opener_(db_);
            conn.keep_side_files_on_close();
            open_ = std::make_unique<Open>(Open{std::move(conn)});
        } catch (const std::exception& e) {
            std::cerr << fmt::format("[ActivitySampler] open failed: {}\n", e.what()) << std::flush;
            db_health::handle_possible_corruption(db_, e.what(), "activity sampler open");
            return;
        }
    }
    auto stored = storage::activity_repo::upsert_bucket(open_->conn, row, clock_);
    if (!stored) {
        std::cerr << fmt::format("[ActivitySampler] flush failed: {}\n", stored.error()) << std::flush;
        open_.reset();
        db_health::handle_possible_corruption(db_, stored.error(), "activity sampler flush");
    }
}

std::string bucket_start_now_rfc3339(const util::time::Clock& clock) {
    return domain::periods::bucket_start_for_time(util::time::now_local(clock));
}

Sampler::Sampler(std::filesystem::path db, util::Flag tracking, std::shared_ptr<platform::InputMonitor> input,
                 const util::time::Clock& clock)
    : db_(std::move(db)), tracking_(std::move(tracking)), input_(std::move(input)), clock_(clock), writer_(db_, clock_) {
    state_ = resume_state(db_, bucket_start_now_rfc3339(clock_), std::nullopt);
}

std::chrono::milliseconds Sampler::choose_step() {
    const bool tracking = tracking_->load();
    const IdleTimes idle = read_idle(*input_);
    return tracking && idle.any_under(kIdleSecs) ? kActiveStep : kIdleStep;
}

void Sampler::flush() { writer_.write(state_); }

bool Sampler::detect_sleep() {
    const util::time::Instant wall = clock_.now();
    const util::time::Mono instant = clock_.monotonic();
    const auto previous_wall = std::exchange(previous_wall_, wall);
    const auto previous_instant = std::exchange(previous_instant_, instant);
    if (!previous_wall || !previous_instant) return false;
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const std::int64_t wall_gap = duration_cast<seconds>(wall - *previous_wall).count();
    const std::int64_t mono_gap =
        instant > *previous_instant ? duration_cast<seconds>(instant - *previous_instant).count() : 0;
    if (wall_gap - mono_gap <= kSleepGapSecs) return false;
    flush();
    state_ = resume_state(db_, bucket_start_now_rfc3339(clock_), state_.last_position);
    return true;
}

void Sampler::count_towards_flush(double secs) {
    state_.since_flush += secs;
    if (state_.since_flush + kSumSlack >= 1.0) {
        flush();
        state_.since_flush = 0;
    }
}

void Sampler::step(std::chrono::milliseconds length) {
    const double secs = std::chrono::duration<double>(length).count();
    if (detect_sleep()) return;
    if (!tracking_->load()) {
        // No figures and no new bucket while tracking is off: the row of the
        // last tracked bucket is rewritten as it is.
        count_towards_flush(secs);
        return;
    }
    const util::time::ZonedTime now = util::time::to_local(*previous_wall_);
    std::string key = domain::periods::bucket_start_for_time(now);
    if (key != state_.bucket_start) {
        flush();
        state_ = resume_state(db_, std::move(key), state_.last_position);
    }
    track(secs, now);
    count_towards_flush(secs);
}

void Sampler::track(double secs, const util::time::ZonedTime& now) {
    state_.tracked_secs += secs;
    // The position first: a move seen only there makes the mouse not idle.
    const platform::PointerPosition position = input_->pointer_position();
    const IdleTimes idle = read_idle(*input_);

    double dx = 0, dy = 0, distance = 0;
    if (state_.last_position) {
        dx = position.x - state_.last_position->x;
        dy = position.y - state_.last_position->y;
        distance = std::sqrt(dx * dx + dy * dy);
    }
    state_.last_position = position;
    // One unreadable position must not blank the bucket's whole distance.
    if (std::isfinite(distance)) state_.mouse_total_distance += distance;
    const std::string ts = util::time::to_rfc3339_exact(now);
    if (distance > kMouseSampleDistance) {
        state_.mouse_events.push_back({ts, position.x, position.y, dx, dy, distance});
    }

    if (idle.keyboard < kOnsetSecs && !(state_.previous_keyboard_idle < kOnsetSecs)) {
        const std::int64_t now_ms = util::time::unix_millis(now.instant);
        state_.keyboard_events.push_back({ts, "*", state_.last_key_ms ? now_ms - *state_.last_key_ms : 0});
        state_.last_key_ms = now_ms;
    }
    state_.previous_keyboard_idle = idle.keyboard;

    if (idle.all_at_least(kIdleSecs)) state_.idle_secs += secs;
}

void start_activity_sampler(const std::string& db_path, util::Flag tracking) {
    std::thread thread([db = std::filesystem::path(db_path), tracking = std::move(tracking)] {
        pthread_setname_np(pthread_self(), "pm-sampler");
        Sampler sampler(db, tracking, platform::system_input_monitor(), util::time::system_clock());
        for (;;) {
            const auto length = sampler.choose_step();
            std::this_thread::sleep_for(length);
            sampler.step(length);
        }
    });
    thread.detach();
}

}  // namespace sampling::activity_sampler
