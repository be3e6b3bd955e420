// The activity sampler, step by step, with a scripted monitor and clock and
// a real database in a temporary home.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "domain/periods.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "sampling/activity_sampler.hpp"
#include "storage/activity_repo.hpp"
#include "unit/tracking/tracking_test_support.hpp"
#include "util/json.hpp"

namespace {

namespace sampler = sampling::activity_sampler;
using platform::InputEvent;
using sampler::KeyboardEventSample;
using sampler::MouseEventSample;
using storage::activity_repo::ActivityBucketRow;
using namespace std::chrono_literals;

util::time::Instant at(const char* rfc3339) { return util::time::parse_rfc3339(rfc3339)->instant; }

std::string stderr_of(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// A sampler over a fake monitor and clock, writing to a temporary home's
// database. The clock starts at 09:00:30 local (Berlin).
class SamplerRig : public testing::Test {
protected:
    SamplerRig() { clock.set_wall(at("2027-01-15T09:00:30+01:00")); }

    void start() { sampler.emplace(home.db(), tracking, input, clock); }

    // The user active (every idle time `idle`) or idle (all 60 s).
    void all_idle(double secs) { input->set_all_idle(secs); }

    // One step as the thread runs it: the length chosen, the clock advanced
    // by that much (plus `late`, as a loaded machine may sleep longer), the
    // rest of the step.
    std::chrono::milliseconds run_step(std::chrono::milliseconds late = 0ms) {
        const auto length = sampler->choose_step();
        clock.advance(length + late);
        sampler->step(length);
        return length;
    }
    void run_steps(int n) {
        for (int i = 0; i < n; ++i) run_step();
    }

    std::optional<ActivityBucketRow> stored(const std::string& key) {
        auto db = home.connect();
        auto row = storage::activity_repo::get_bucket(db, key);
        EXPECT_TRUE(row.ok());
        return row.ok() ? *row : std::nullopt;
    }
    int row_count() {
        auto db = home.connect();
        auto st = db.prepare("SELECT COUNT(*) FROM activity_buckets_5m");
        st.step();
        return static_cast<int>(st.int64(0));
    }

    test::TimeZone tz{"Europe/Berlin"};
    tracking_test::HomeWithDatabase home;
    test::FakeClock clock;
    std::shared_ptr<platform::fake::FakeInputMonitor> input = std::make_shared<platform::fake::FakeInputMonitor>();
    util::Flag tracking = util::make_flag(true);
    std::optional<sampler::Sampler> sampler;
};

constexpr const char* kBucket = "2027-01-15T09:00:00+01:00";
constexpr const char* kNextBucket = "2027-01-15T09:05:00+01:00";

TEST(BucketKey, IsTheLocalStartOfTheFiveMinuteBucket) {
    test::TimeZone tz{"Europe/Berlin"};
    test::FakeClock clock(at("2026-12-14T10:37:42.5+01:00"));
    EXPECT_EQ(sampler::bucket_start_now_rfc3339(clock), "2026-12-14T10:35:00+01:00");
    // The repeated autumn hour: each pass has its own key, as the dashboard
    // builds it.
    clock.set_wall(at("2026-10-25T02:37:10+02:00"));
    EXPECT_EQ(sampler::bucket_start_now_rfc3339(clock), "2026-10-25T02:35:00+02:00");
    clock.set_wall(at("2026-10-25T02:37:10+01:00"));
    EXPECT_EQ(sampler::bucket_start_now_rfc3339(clock), "2026-10-25T02:35:00+01:00");
    EXPECT_EQ(sampler::bucket_start_now_rfc3339(clock),
              domain::periods::bucket_start_for_time(util::time::now_local(clock)));
    test::TimeZone utc{"UTC"};
    clock.set_wall(at("2026-12-14T10:37:42.5+00:00"));
    EXPECT_EQ(sampler::bucket_start_now_rfc3339(clock), "2026-12-14T10:35:00+00:00");
}

TEST_F(SamplerRig, TheStepLengthIsChosenFromTrackingAndTheIdleTimes) {
    start();
    struct Case {
        const char* name;
        bool tracking;
        double idle_all;
        std::optional<InputEvent> recent;
        std::chrono::milliseconds length;
    };
    const Case cases[] = {
        {"tracking, typing", true, 60, InputEvent::key_down, 200ms},
        {"tracking, only scrolling", true, 60, InputEvent::scroll_wheel, 200ms},
        {"tracking, idle for 30 s", true, 30, std::nullopt, 1000ms},
        {"tracking, idle for 29.9 s", true, 29.9, std::nullopt, 200ms},
        {"not tracking, active", false, 0.1, std::nullopt, 1000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracking->store(c.tracking);
        input->set_all_idle(c.idle_all);
        if (c.recent) input->set_idle(*c.recent, 1);
        EXPECT_EQ(sampler->choose_step(), c.length);
    }
}

TEST_F(SamplerRig, ATypingBurstIsOneOnsetWithTheIntervalSinceThePrevious) {
    start();
    all_idle(40);
    run_steps(3);
    // Typing every 0.1 s for 10 s, sampled every 0.2 s: one onset.
    input->set_idle(InputEvent::key_down, 0.05);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(run_step(), 200ms);
    ASSERT_EQ(sampler->state().keyboard_events.size(), 1u);
    EXPECT_EQ(sampler->state().keyboard_events[0].key, "*");
    EXPECT_EQ(sampler->state().keyboard_events[0].delta_ms, 0);
    // A pause of 0.35 s, then another burst: its onset carries the interval
    // since the first one (33.2 s to 43.4 s).
    input->set_idle(InputEvent::key_down, 0.35);
    run_step();
    input->set_idle(InputEvent::key_down, 0.2);
    run_step();
    ASSERT_EQ(sampler->state().keyboard_events.size(), 2u);
    EXPECT_EQ(sampler->state().keyboard_events[1].delta_ms, 10'200);
    // 0.34 s is no pause.
    input->set_idle(InputEvent::key_down, 0.34);
    run_step();
    input->set_idle(InputEvent::key_down, 0.1);
    run_step();
    EXPECT_EQ(sampler->state().keyboard_events.size(), 2u);
    EXPECT_EQ(sampler->state().keyboard_events[1].ts, "2027-01-15T09:00:43.400+01:00");
}

TEST_F(SamplerRig, PointerMovesBecomeSamplesOnlyAboveHalfAPoint) {
    input->set_all_idle(1);
    input->set_position({100, 100});
    start();
    run_step();  // the first step has no previous position
    EXPECT_TRUE(sampler->state().mouse_events.empty());
    EXPECT_EQ(sampler->state().mouse_total_distance, 0);
    for (int i = 1; i <= 3; ++i) {
        input->set_position({100 + 0.25 * i, 100});
        run_step();
    }
    EXPECT_TRUE(sampler->state().mouse_events.empty());
    EXPECT_EQ(sampler->state().mouse_total_distance, 0.75);
    input->set_position({100.75 + 3, 104});
    run_step();
    ASSERT_EQ(sampler->state().mouse_events.size(), 1u);
    const MouseEventSample& m = sampler->state().mouse_events[0];
    EXPECT_EQ(m.x, 103.75);
    EXPECT_DOUBLE_EQ(m.dx, 3);
    EXPECT_DOUBLE_EQ(m.dy, 4);
    EXPECT_DOUBLE_EQ(m.distance, 5);
    EXPECT_EQ(sampler->state().mouse_total_distance, 5.75);
}

TEST_F(SamplerRig, IdleTimeNeedsAllFiveInputsIdleForThirtySeconds) {
    start();
    input->set_all_idle(40);
    input->set_idle(InputEvent::mouse_moved, 10);  // the pointer moved 10 s ago
    run_steps(5);                                   // 5 x 0.2 s
    EXPECT_NEAR(sampler->state().tracked_secs, 1.0, 1e-9);
    EXPECT_EQ(sampler->state().idle_secs, 0);
    input->set_all_idle(30);
    run_steps(3);  // 3 x 1 s, all idle
    EXPECT_NEAR(sampler->state().tracked_secs, 4.0, 1e-9);
    EXPECT_NEAR(sampler->state().idle_secs, 3.0, 1e-9);
    const auto row = stored(kBucket);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->tracked_seconds, 4);
    EXPECT_EQ(row->active_seconds, 1);
}

// A monitor that, like a real one, learns of some pointer moves only by
// reading the position: a new position counts as a movement from then on.
class MovesSeenOnRead final : public platform::InputMonitor {
public:
    double seconds_since_last(InputEvent event) override {
        return event == InputEvent::mouse_moved ? moved_idle : 60.0;
    }
    bool button_down(platform::MouseButton) override { return false; }
    platform::PointerPosition pointer_position() override {
        if (position.x != seen.x || position.y != seen.y) moved_idle = 0;
        seen = position;
        return position;
    }
    platform::PointerPosition position, seen;
    double moved_idle = 60.0;
};

TEST_F(SamplerRig, APointerMoveSeenOnlyInThePositionMakesItsStepActive) {
    auto moves = std::make_shared<MovesSeenOnRead>();
    sampler.emplace(home.db(), tracking, moves, clock);
    run_step();  // idle: 1 s
    EXPECT_NEAR(sampler->state().idle_secs, 1.0, 1e-9);
    moves->position = {40, 30};
    const auto length = run_step();
    EXPECT_EQ(length, sampler::kIdleStep);  // chosen before the move was seen
    EXPECT_NEAR(sampler->state().tracked_secs, 2.0, 1e-9);
    EXPECT_NEAR(sampler->state().idle_secs, 1.0, 1e-9);
    EXPECT_EQ(sampler->state().mouse_total_distance, 50);
}

TEST_F(SamplerRig, TheRowIsWrittenOnceASecondOfSteps) {
    start();
    input->set_all_idle(1);
    run_steps(4);
    EXPECT_FALSE(stored(kBucket));
    run_step();  // five steps of 0.2 s: one second
    auto row = stored(kBucket);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->tracked_seconds, 1);
    EXPECT_EQ(row->updated_at, util::time::now_rfc3339(clock));
    // Steps that overran their sleep count nominally.
    for (int i = 0; i < 5; ++i) run_step(300ms);
    EXPECT_EQ(stored(kBucket)->tracked_seconds, 2);
}

TEST_F(SamplerRig, TheStepThatSeesANewBucketWritesTheOldOneAndCountsInTheNew) {
    clock.set_wall(at("2027-01-15T09:04:58+01:00"));
    input->set_all_idle(1);
    input->set_position({0, 0});
    start();
    run_steps(9);  // up to 09:04:59.8; written at 09:04:59.0
    input->set_position({10, 0});
    input->set_idle(InputEvent::key_down, 0.1);
    run_step();  // 09:05:00.0, the new bucket
    const auto old_row = stored(kBucket);
    ASSERT_TRUE(old_row);
    EXPECT_EQ(old_row->updated_at, "2027-01-15T09:05:00+01:00");  // written once more
    EXPECT_EQ(old_row->mouse_count, 0);
    EXPECT_EQ(sampler->state().bucket_start, kNextBucket);
    EXPECT_NEAR(sampler->state().tracked_secs, 0.2, 1e-9);
    EXPECT_EQ(sampler->state().mouse_events.size(), 1u);  // the position carried over
    EXPECT_EQ(sampler->state().mouse_total_distance, 10);
    EXPECT_TRUE(sampler->state().keyboard_events.empty());  // no onset: fresh keyboard idle is 0
    run_steps(4);
    const auto new_row = stored(kNextBucket);
    ASSERT_TRUE(new_row);
    EXPECT_EQ(new_row->tracked_seconds, 1);
    EXPECT_EQ(new_row->mouse_count, 1);
}

TEST_F(SamplerRig, ASleepIsAWallGapMoreThan90WholeSecondsBeyondTheMonotonicGap) {
    struct Case {
        const char* name;
        std::chrono::milliseconds wall_extra;
        bool sleep;
    };
    const Case cases[] = {
        {"90 s more", 90'000ms, false},
        {"91 s more", 91'000ms, true},
        {"90.9 s more: whole seconds", 90'900ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set_wall(at("2027-01-15T09:00:30+01:00"));
        input->set_all_idle(60);
        start();  // goes on from the previous case's row
        const double base = sampler->state().tracked_secs;
        run_steps(3);  // 3 s, written
        EXPECT_NEAR(sampler->state().tracked_secs, base + 3, 1e-9);
        clock.set_wall(clock.now() + c.wall_extra);
        run_step();
        // After a sleep the step counts nothing; the state goes on from the
        // row just written (same bucket).
        EXPECT_EQ(sampler->state().bucket_start, kBucket);
        EXPECT_NEAR(sampler->state().tracked_secs, base + (c.sleep ? 3 : 4), 1e-9);
        EXPECT_EQ(stored(kBucket)->tracked_seconds, base + (c.sleep ? 3 : 4));
    }
}

TEST_F(SamplerRig, AClockSetBackIsNoSleep) {
    input->set_all_idle(60);
    start();
    run_steps(3);
    clock.set_wall(clock.now() - 1h);
    run_step();
    // The step counts, in the bucket the clock now shows.
    EXPECT_EQ(sampler->state().bucket_start, "2027-01-15T08:00:00+01:00");
    EXPECT_EQ(sampler->state().tracked_secs, 1);
    EXPECT_EQ(stored(kBucket)->tracked_seconds, 3);
}

TEST_F(SamplerRig, ASleepIsDetectedWhileNotTrackingAndMovesToTheBucketOfNow) {
    input->set_all_idle(60);
    start();
    run_steps(2);
    tracking->store(false);
    clock.set_wall(clock.now() + 10min);
    run_step();
    EXPECT_EQ(sampler->state().bucket_start, "2027-01-15T09:10:00+01:00");
    EXPECT_EQ(sampler->state().tracked_secs, 0);
    EXPECT_EQ(stored(kBucket)->tracked_seconds, 2);
}

TEST_F(SamplerRig, WhileNotTrackingTheLastRowIsRewrittenWithItsFigures) {
    input->set_all_idle(1);
    input->set_position({5, 5});
    start();
    run_steps(10);
    const auto before = stored(kBucket);
    ASSERT_TRUE(before);
    tracking->store(false);
    // Past the end of the bucket: no new key while tracking is off.
    clock.advance(265s);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run_step(), 1000ms);
        auto row = stored(kBucket);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->updated_at, util::time::now_rfc3339(clock));
        row->updated_at = before->updated_at;
        EXPECT_EQ(*row, *before);
    }
    EXPECT_FALSE(stored(kNextBucket));
    // Tracking again: the first step moves to the bucket of now.
    tracking->store(true);
    run_step();
    EXPECT_EQ(sampler->state().bucket_start, kNextBucket);
}

TEST_F(SamplerRig, ARestartInsideTheBucketGoesOnFromTheStoredRow) {
    input->set_all_idle(1);
    input->set_position({0, 0});
    start();
    input->set_idle(InputEvent::key_down, 0.5);
    run_step();
    for (int x = 1; x <= 14; ++x) {
        input->set_position({x * 3.0, x * 4.0});
        input->set_idle(InputEvent::key_down, x % 3 == 0 ? 0.1 : 0.5);
        run_step();
    }
    input->set_all_idle(40);
    run_steps(3);  // 3 + 3 idle seconds, written
    const auto before = stored(kBucket);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->tracked_seconds, 6);
    EXPECT_EQ(before->active_seconds, 3);
    EXPECT_EQ(before->keyboard_count, 4);
    EXPECT_EQ(before->mouse_count, 14);

    // A new run (the old one was killed) in the same bucket.
    clock.advance(20s);
    input->set_position({100, 100});
    start();
    const auto& s = sampler->state();
    EXPECT_EQ(s.tracked_secs, 6);
    EXPECT_EQ(s.idle_secs, 3);
    EXPECT_EQ(s.keyboard_events.size(), 4u);
    EXPECT_EQ(s.mouse_events.size(), 14u);
    EXPECT_DOUBLE_EQ(s.mouse_total_distance, 70);
    EXPECT_FALSE(s.last_key_ms);
    EXPECT_EQ(s.previous_keyboard_idle, 0);
    EXPECT_FALSE(s.last_position);

    input->set_all_idle(1);
    input->set_idle(InputEvent::key_down, 0.5);
    run_step();
    input->set_idle(InputEvent::key_down, 0.1);
    run_steps(4);
    const auto after = stored(kBucket);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->tracked_seconds, 7);
    EXPECT_EQ(after->active_seconds, 4);
    EXPECT_EQ(after->keyboard_count, 5);
    EXPECT_EQ(after->keyboard_series_json.substr(0, before->keyboard_series_json.size() - 1),
              before->keyboard_series_json.substr(0, before->keyboard_series_json.size() - 1));
    EXPECT_EQ(after->mouse_series_json, before->mouse_series_json);
    // The new onset has no interval: the previous onset time starts anew.
    EXPECT_EQ(sampler->state().keyboard_events.back().delta_ms, 0);
}

TEST_F(SamplerRig, AStoredRowThatDoesNotReadStartsFresh) {
    const char* series[][2] = {
        {"not json", "[]"},
        {"[]", R"([{"ts":"t","x":1,"y":2,"dx":1,"dy":1}])"},
        {R"([{"ts":"t","key":"*","delta_ms":1.5}])", "[]"},
        {"{}", "[]"},
    };
    for (const auto& [keyboard, mouse] : series) {
        SCOPED_TRACE(std::string(keyboard) + " / " + mouse);
        ActivityBucketRow row{kBucket, 100, 50, 1, 0, 7.5, keyboard, mouse, 0, "2027-01-15T09:00:20+01:00"};
        auto db = home.connect();
        ASSERT_TRUE(storage::activity_repo::upsert_bucket(db, row).ok());
        start();
        EXPECT_EQ(sampler->state().tracked_secs, 0);
        EXPECT_EQ(sampler->state().mouse_total_distance, 0);
        EXPECT_TRUE(sampler->state().keyboard_events.empty());
    }
    // A null distance (written for a value that was not finite) reads back.
    ActivityBucketRow row{kBucket, 10, 10, 0, 1, 7.5, "[]",
                          R"([{"ts":"t","x":1,"y":2,"dx":1,"dy":1,"distance":null}])", 0, "x"};
    auto db = home.connect();
    ASSERT_TRUE(storage::activity_repo::upsert_bucket(db, row).ok());
    start();
    ASSERT_EQ(sampler->state().mouse_events.size(), 1u);
    EXPECT_TRUE(std::isnan(sampler->state().mouse_events[0].distance));
    EXPECT_EQ(sampler->state().tracked_secs, 10);
}

TEST_F(SamplerRig, TheRepeatedAutumnHourKeepsOneRowPerBucket) {
    clock.set_wall(at("2026-10-25T02:58:00+02:00"));
    input->set_all_idle(1);
    start();
    for (int i = 0; i < 5 * 60 * 5; ++i) run_step();  // five minutes in 0.2 s steps
    EXPECT_EQ(util::time::now_rfc3339(clock), "2026-10-25T02:03:00+01:00");
    EXPECT_EQ(row_count(), 2);
    // 599 steps before 03:00 summer time, 900 written after it (the last
    // step is not written yet).
    EXPECT_EQ(stored("2026-10-25T02:55:00+02:00")->tracked_seconds, 119);
    EXPECT_EQ(stored("2026-10-25T02:00:00+01:00")->tracked_seconds, 180);
}

TEST_F(SamplerRig, AFailedWriteKeepsTheStateForTheNextOne) {
    input->set_all_idle(1);
    start();
    // The database file cannot be opened: a folder stands in its place.
    const auto db = home.db();
    std::filesystem::rename(db, db.parent_path() / "aside.db");
    std::filesystem::create_directory(db);
    const std::string err = stderr_of([&] { run_steps(10); });
    EXPECT_EQ(err, "[ActivitySampler] open failed: unable to open database file\n"
                   "[ActivitySampler] open failed: unable to open database file\n");
    EXPECT_NEAR(sampler->state().tracked_secs, 2, 1e-9);
    std::filesystem::remove(db);
    std::filesystem::rename(db.parent_path() / "aside.db", db);
    run_steps(5);
    EXPECT_EQ(stored(kBucket)->tracked_seconds, 3);

    // The table is missing: the store fails, nothing is quarantined.
    home.connect().exec("DROP TABLE activity_buckets_5m");
    EXPECT_EQ(stderr_of([&] { run_steps(5); }),
              "[ActivitySampler] flush failed: no such table: activity_buckets_5m\n");
    EXPECT_FALSE(storage::db_health::REPAIRED_THIS_SESSION.load());
    EXPECT_NEAR(sampler->state().tracked_secs, 4, 1e-9);
}

TEST_F(SamplerRig, AfterTheFileIsMovedAsideTheWritesGoToTheFreshFile) {
    input->set_all_idle(1);
    start();
    run_steps(10);
    ASSERT_EQ(stored(kBucket)->tracked_seconds, 2);
    storage::db_health::handle_possible_corruption(home.db(), "database disk image is malformed", "test");
    ASSERT_TRUE(storage::db_health::REPAIRED_THIS_SESSION.load());
    const auto moved = storage::db_health::last_backup_path();
    ASSERT_TRUE(moved);
    // Another part of the program writes to the fresh file first.
    storage::db_health::open_connection(home.db())
        .exec("INSERT INTO tracking_sessions (started_at, source) VALUES ('2027-01-15T09:00:31+01:00', 'toggle')");
    run_steps(5);
    // The fresh file gets the whole bucket, and loses nothing of its own
    // when the sampler lets go of the moved file.
    storage::db_health::release_idle_connection();
    EXPECT_EQ(stored(kBucket)->tracked_seconds, 3);
    EXPECT_EQ(home.sessions().size(), 1u);
    auto check = home.connect().prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
}

TEST_F(SamplerRig, AFileMovedAsideRightAfterTheWriterOpensItSendsTheNextWritesToTheFreshFile) {
    namespace health = storage::db_health;
    bool moved = false;
    sampler::BucketWriter writer(home.db(), clock, [&](const std::filesystem::path& path) {
        auto conn = health::open_connection(path);
        if (!std::exchange(moved, true)) {
            // The file is moved aside as damaged before the writer takes
            // its first look at what it opened, and another part of the
            // program opens the fresh file at once.
            health::handle_possible_corruption(path, "database disk image is malformed", "test");
            (void)health::open_connection(path);
        }
        return conn;
    });
    auto state = sampler::fresh_state(kBucket);
    stderr_of([&] {
        for (double secs : {1.0, 2.0, 3.0}) {
            state.tracked_secs = secs;
            writer.write(state);
        }
    });
    ASSERT_TRUE(moved);
    ASSERT_TRUE(health::REPAIRED_THIS_SESSION.load());
    health::release_idle_connection();
    const auto row = stored(kBucket);
    ASSERT_TRUE(row) << "the writes after the move go to the fresh file";
    EXPECT_EQ(row->tracked_seconds, 3);
}

TEST_F(SamplerRig, ANonFiniteDistanceIsWrittenAsNullAndLeavesTheTotalAlone) {
    input->set_all_idle(1);
    input->set_position({0, 0});
    start();
    run_step();
    input->set_position({3, 4});
    run_step();
    input->set_position({std::numeric_limits<double>::infinity(), 4});
    run_step();
    input->set_position({std::nan(""), 4});
    run_step();
    run_step();
    EXPECT_EQ(sampler->state().mouse_total_distance, 5);
    const auto row = stored(kBucket);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mouse_count, 2);
    EXPECT_EQ(row->mouse_total_distance, 5);
    auto series = util::json::parse(row->mouse_series_json);
    ASSERT_TRUE(series.ok()) << row->mouse_series_json;
    EXPECT_TRUE((*series)[1]["distance"].is_null());
    EXPECT_TRUE((*series)[1]["x"].is_null());
}

TEST(BotRiskScore, RatesHowRegularTheInputIs) {
    auto keys = [](std::vector<std::int64_t> deltas) {
        std::vector<KeyboardEventSample> out;
        for (auto d : deltas) out.push_back({"t", "*", d});
        return out;
    };
    auto moves = [](std::vector<double> distances) {
        std::vector<MouseEventSample> out;
        for (auto d : distances) out.push_back({"t", 0, 0, 0, 0, d});
        return out;
    };
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<KeyboardEventSample> keyboard;
        std::vector<MouseEventSample> mouse;
        double score;
    };
    const Case cases[] = {
        {"six onsets at one interval, no mouse", keys({0, 250, 250, 250, 250, 250}), {}, 0.6},
        {"five onsets and nine moves: too little", keys({0, 10, 20, 30, 40}), moves(std::vector(9, 3.0)), 0.0},
        {"ten equal moves, no keys", {}, moves(std::vector(10, 3.0)), 0.4},
        {"intervals only 0 or negative", keys({0, 0, -5, -5, 0, 0}), {}, 0.0},
        {"varied input", keys({0, 100, 300, 100, 300, 100, 300}), moves({1, 3, 1, 3, 1, 3, 1, 3, 1, 3}),
         0.6 * 0.5 + 0.4 * 0.5},
        {"a null distance is left out", {}, moves({3, 3, 3, 3, 3, 3, 3, 3, 3, nan}), 0.4},
        {"very irregular: never below 0", keys({0, 1, 1000, 1, 1000, 1}), moves({0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 500}), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(sampler::bot_risk_score(c.keyboard, c.mouse), c.score, 1e-9);
    }
}

TEST(BucketRow, ActiveSecondsAreWholeTrackedLessWholeIdleNeverNegative) {
    sampler::SamplerState s = sampler::fresh_state(kBucket);
    for (int i = 0; i < 1500; ++i) s.tracked_secs += 0.2;
    s.idle_secs = 120.9;
    auto row = sampler::bucket_row(s, "u");
    EXPECT_EQ(row.tracked_seconds, 300);
    EXPECT_EQ(row.active_seconds, 180);
    EXPECT_EQ(row.keyboard_series_json, "[]");
    s.idle_secs = 400;
    EXPECT_EQ(sampler::bucket_row(s, "u").active_seconds, 0);
}

}  // namespace
