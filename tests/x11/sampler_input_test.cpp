// The activity sampler and the input telemetry with the real X11 monitor and
// a real database, driven by synthetic input through the X server.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/input_monitor.hpp"
#include "sampling/activity_sampler.hpp"
#include "storage/activity_repo.hpp"
#include "tracking/window_activity.hpp"
#include "unit/tracking/tracking_test_support.hpp"
#include "util/json.hpp"

// Xlib last: its macros (Status, None, Bool...) clash with the names above.
#include "x11/x11_test_support.hpp"


namespace {

using namespace std::chrono_literals;
using platform::InputEvent;
using storage::activity_repo::ActivityBucketRow;
using x11test::wait_until;

// Runs the sampler's steps on a thread of its own, as the program does, until
// it is dropped.
class RunningSampler {
public:
    RunningSampler(const std::filesystem::path& db, std::shared_ptr<platform::InputMonitor> input)
        : thread_([this, db, input] {
              sampling::activity_sampler::Sampler sampler(db, util::make_flag(true), input,
                                                          util::time::system_clock());
              while (!stop_.load()) {
                  const auto length = sampler.choose_step();
                  std::this_thread::sleep_for(length);
                  sampler.step(length);
              }
          }) {}
    ~RunningSampler() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The figures of every stored bucket together (a test may cross a bucket).
struct Totals {
    std::int64_t tracked = 0, active = 0, keyboard = 0, mouse = 0;
    double distance = 0;
    std::vector<util::json::Value> mouse_samples;
};

class SamplerInput : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(input_.ok());
        // The program's own monitor: raw input events from the X server.
        monitor = platform::system_input_monitor();
    }
    void TearDown() override { sampler.reset(); }

    void key() { input_.key(); }
    void button(unsigned int b, bool down) { input_.button(b, down); }
    void move_to(int x, int y) { input_.move_to(x, y); }

    // Read beside the sampler's writes: a busy file is waited for, as the
    // program's own connections do.
    std::vector<ActivityBucketRow> rows() {
        auto db = home.connect();
        db.busy_timeout(std::chrono::seconds(10));
        auto all = storage::activity_repo::range_query(db, "", "~");
        EXPECT_TRUE(all.ok()) << (all.ok() ? "" : all.error());
        return all.value_or({});
    }
    // Every row's counts must match its series, which must be JSON arrays.
    Totals totals() {
        Totals t;
        for (const auto& r : rows()) {
            SCOPED_TRACE(r.bucket_start);
            auto keyboard = util::json::parse(r.keyboard_series_json);
            auto mouse = util::json::parse(r.mouse_series_json);
            EXPECT_TRUE(keyboard.ok() && keyboard->is_array()) << r.keyboard_series_json;
            EXPECT_TRUE(mouse.ok() && mouse->is_array()) << r.mouse_series_json;
            if (!keyboard.ok() || !mouse.ok()) continue;
            EXPECT_EQ(r.keyboard_count, static_cast<std::int64_t>(keyboard->size()));
            EXPECT_EQ(r.mouse_count, static_cast<std::int64_t>(mouse->size()));
            EXPECT_LE(r.active_seconds, r.tracked_seconds);
            t.tracked += r.tracked_seconds;
            t.active += r.active_seconds;
            t.keyboard += r.keyboard_count;
            t.mouse += r.mouse_count;
            t.distance += r.mouse_total_distance;
            for (auto& s : *mouse) t.mouse_samples.push_back(s);
        }
        return t;
    }
    // Waits until the sampler has written at least once more.
    void wait_for_a_write() {
        const std::string now = util::time::now_rfc3339();
        ASSERT_TRUE(wait_until(
            [&] {
                for (const auto& r : rows()) {
                    auto written = util::time::parse_rfc3339(r.updated_at);
                    if (written && written->instant > util::time::parse_rfc3339(now)->instant) return true;
                }
                return false;
            },
            10s));
    }

    tracking_test::HomeWithDatabase home;
    std::shared_ptr<platform::InputMonitor> monitor;
    std::optional<RunningSampler> sampler;
    x11test::SyntheticInput input_;
};

TEST_F(SamplerInput, ABurstOfTypingAfterAPauseIsOneOnset) {
    key();
    ASSERT_TRUE(wait_until([&] { return monitor->seconds_since_last(InputEvent::key_down) < 0.3; }, 20s));
    sampler.emplace(home.db(), monitor);
    ASSERT_TRUE(wait_until([&] { return monitor->seconds_since_last(InputEvent::key_down) > 1.0; }));  // a pause
    // Ten keys a second for three seconds. A sender held up for longer than
    // an onset's pause (a loaded machine) may make a second onset.
    int long_gaps = 0;
    auto previous = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        key();
        const auto now = std::chrono::steady_clock::now();
        if (i > 0 && now - previous > 300ms) ++long_gaps;
        previous = now;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(wait_until([&] { return totals().keyboard >= 1; }, 20s));
    wait_for_a_write();
    sampler.reset();
    const Totals t = totals();
    EXPECT_LE(t.keyboard, 1 + long_gaps);
    EXPECT_GE(t.tracked, 3);
    EXPECT_EQ(t.active, t.tracked);
}

TEST_F(SamplerInput, PointerMovesBecomeMouseSamplesWithTheirDistances) {
    move_to(100, 100);
    ASSERT_TRUE(wait_until([&] {
        auto p = monitor->pointer_position();
        return p.x == 100 && p.y == 100;
    }));
    sampler.emplace(home.db(), monitor);
    std::this_thread::sleep_for(600ms);
    // Five moves of 50 points in one direction: however the steps fall,
    // the samples add up to 250 points.
    for (int i = 1; i <= 5; ++i) {
        move_to(100 + 30 * i, 100 + 40 * i);
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(wait_until([&] { return totals().distance > 250 - 1e-6; }, 20s));
    sampler.reset();
    const Totals t = totals();
    EXPECT_NEAR(t.distance, 250, 1e-6);
    ASSERT_GE(t.mouse, 1);
    EXPECT_LE(t.mouse, 5);
    double sum = 0;
    for (const auto& s : t.mouse_samples) {
        const double dx = s["dx"].get<double>(), dy = s["dy"].get<double>(), d = s["distance"].get<double>();
        EXPECT_NEAR(d, std::hypot(dx, dy), 1e-9);
        EXPECT_NEAR(dy / dx, 4.0 / 3.0, 1e-9);
        sum += d;
    }
    EXPECT_NEAR(sum, 250, 1e-6);
    EXPECT_EQ(t.mouse_samples.back()["x"].get<double>(), 250);
    EXPECT_EQ(t.mouse_samples.back()["y"].get<double>(), 300);
}

TEST_F(SamplerInput, APointerMovedOnlyByWarpsIsSampledAndKeepsTheUserActive) {
    // Remote desktops, virtual machines' pointers and programs move the
    // pointer without a device event. First a user idle for 30 s.
    input_.warp_to(100, 100);
    (void)monitor->pointer_position();
    auto user_idle = [&] {
        for (auto e : {InputEvent::key_down, InputEvent::mouse_moved, InputEvent::left_mouse_down,
                       InputEvent::right_mouse_down, InputEvent::scroll_wheel}) {
            if (monitor->seconds_since_last(e) < 30.5) return false;
        }
        return true;
    };
    ASSERT_TRUE(wait_until(user_idle, 90s));

    sampler.emplace(home.db(), monitor);
    std::this_thread::sleep_for(1500ms);
    for (int i = 1; i <= 5; ++i) {
        input_.warp_to(100 + 30 * i, 100 + 40 * i);
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(wait_until([&] { return totals().distance > 250 - 1e-6; }, 20s));
    wait_for_a_write();
    sampler.reset();
    const Totals t = totals();
    EXPECT_NEAR(t.distance, 250, 1e-6);
    EXPECT_GE(t.mouse, 1);
    EXPECT_EQ(t.mouse_samples.back()["x"].get<double>(), 250);
    EXPECT_EQ(t.mouse_samples.back()["y"].get<double>(), 300);
    // The seconds from the first move on are active.
    EXPECT_GE(t.active, 2);
    EXPECT_LE(t.active, t.tracked - 1);

    // The collection loop's snapshot sees the move too.
    tracking::TelemetryPosition position;
    (void)tracking::collect_input_telemetry(position, *monitor);
    input_.warp_to(280, 340);
    const auto moved = tracking::collect_input_telemetry(position, *monitor);
    EXPECT_NEAR(moved.mouse_distance, 50, 1e-9);
    EXPECT_LT(moved.mouse_idle_secs, 1.0);
}

TEST_F(SamplerInput, AHeldButtonKeepsClickActivityAndScrollingLeavesTheMouseIdle) {
    // Over a window of our own, away from the window manager's bindings.
    x11test::TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    auto [cx, cy] = window.client_origin();
    move_to(cx + 40, cy + 30);
    ASSERT_TRUE(wait_until([&] { return monitor->seconds_since_last(InputEvent::mouse_moved) < 1.0; }));

    tracking::TelemetryPosition position;
    button(1, true);
    ASSERT_TRUE(wait_until([&] { return monitor->seconds_since_last(InputEvent::left_mouse_down) < 1.0; }, 20s));
    std::this_thread::sleep_for(1500ms);
    auto held = tracking::collect_input_telemetry(position, *monitor);
    EXPECT_GE(held.mouse_idle_secs, 1.2);  // the press is older than the click window
    EXPECT_TRUE(held.click_activity);
    button(1, false);
    ASSERT_TRUE(wait_until([&] { return !tracking::collect_input_telemetry(position, *monitor).click_activity; }));
    EXPECT_GE(monitor->seconds_since_last(InputEvent::left_mouse_down), 1.2);

    // Scrolling alone: the mouse idle time goes on growing.
    const double before = tracking::collect_input_telemetry(position, *monitor).mouse_idle_secs;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 15; ++i) {
        button(i % 2 ? 4 : 5, true);
        button(i % 2 ? 4 : 5, false);
        std::this_thread::sleep_for(100ms);
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(wait_until([&] { return monitor->seconds_since_last(InputEvent::scroll_wheel) < 1.0; }));
    const auto after = tracking::collect_input_telemetry(position, *monitor);
    EXPECT_GE(after.mouse_idle_secs, before + waited - 0.2);
    EXPECT_FALSE(after.click_activity);
}

TEST_F(SamplerInput, ThirtySecondsWithoutInputTurnTrackedTimeIntoIdleTime) {
    key();
    move_to(300, 300);
    ASSERT_TRUE(wait_until([&] { return monitor->seconds_since_last(InputEvent::key_down) < 1.0; }, 20s));
    sampler.emplace(home.db(), monitor);
    ASSERT_TRUE(wait_until(
        [&] {
            const Totals t = totals();
            return t.tracked - t.active >= 5;
        },
        120s));
    sampler.reset();
    const Totals t = totals();
    // Steps of 0.2 s while the input is fresh (at most 30 s of them), then
    // 1 s idle steps.
    EXPECT_LE(t.active, 31);
    EXPECT_GE(t.active, 10);
    EXPECT_GE(t.tracked - t.active, 5);
}

}  // namespace
