// The tracking side on real data: the page's session and window lists for a
// month of the synthetic year, and the activity sampler's own cost while the
// user is away (its thread's CPU time over a minute with the real input
// monitor and database, tracking on and off).
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/input_monitor.hpp"
#include "sampling/activity_sampler.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "support/fixed_clock.hpp"
#include "support/synthetic_data.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/window_activity.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;

// HOME pointed at `home` for the life of the object, then restored.
class HomeFor {
public:
    explicit HomeFor(const fs::path& home) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeFor() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> old_;
};

// A fresh home with a ready database under the data folder, HOME pointed at
// it; removed at the end.
class EmptyHome {
public:
    explicit EmptyHome(const std::string& name)
        : dir_(make(bench_support::default_cache_dir() / name)), home_(dir_), ready_(storage::ensure_db_initialized()) {}
    ~EmptyHome() {
        storage::db_health::release_idle_connection();
        fs::remove_all(dir_);
    }
    bool ready(benchmark::State& state) const {
        if (!ready_) state.SkipWithError(ready_.error().c_str());
        return ready_.ok();
    }
    fs::path db() const { return dir_ / ".tarnwick" / "tarnwick.db"; }

private:
    static fs::path make(const fs::path& dir) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
    fs::path dir_;
    HomeFor home_;
    util::Status ready_;
};

// The year's typical day at 15:00 as now; shift 0 is the month ending then,
// shift -30 the month before it.
bench_support::FixedClock year_clock(const bench_support::SyntheticData& data) {
    return bench_support::FixedClock(util::time::from_local({data.typical_day, 15, 0, 0, 0}).front().instant);
}

// Times `call` (a list command) with its answer written as JSON; counts the
// items of the answer.
template <class Call>
void time_list(benchmark::State& state, const Call& call) {
    std::size_t items = 0;
    for (auto _ : state) {
        auto list = call();
        if (!list) {
            state.SkipWithError(list.error().c_str());
            return;
        }
        items = list->size();
        benchmark::DoNotOptimize(util::json::dump_compact(tracking::to_json(*list)));
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_TrackingSessionsMonth(benchmark::State& state) {
    const auto& data = bench_support::shared_synthetic_data();
    HomeFor home(data.home);
    const auto clock = year_clock(data);
    const std::int64_t shift = state.range(0);
    time_list(state, [&] { return tracking::get_tracking_sessions("monthly", shift, clock); });
}
BENCHMARK(BM_TrackingSessionsMonth)->Arg(0)->Arg(-30)->Unit(benchmark::kMillisecond);

// 0: all windows (600 at most); 1: unrelated only; 2: one app.
void BM_WindowActivitiesMonth(benchmark::State& state) {
    const auto& data = bench_support::shared_synthetic_data();
    HomeFor home(data.home);
    const auto clock = year_clock(data);
    tracking::WindowActivityQuery query{"monthly", 0, std::nullopt, std::nullopt, std::nullopt};
    if (state.range(0) == 1) query.unrelated_only = true;
    if (state.range(0) == 2) {
        // The app of the most recently updated window of the month.
        auto all = tracking::get_window_activities(query, clock);
        if (!all || all->empty()) {
            state.SkipWithError("no windows in the month");
            return;
        }
        query.app_filter = all->front().app;
    }
    time_list(state, [&] { return tracking::get_window_activities(query, clock); });
    state.SetLabel(state.range(0) == 0 ? "all" : state.range(0) == 1 ? "unrelated only" : "one app");
}
BENCHMARK(BM_WindowActivitiesMonth)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The sampler's loop, as its thread runs it, for PELLMARSH_BENCH_IDLE_SECS
// (default 60) with no input, in a fresh home with a real database. Needs a
// display (the real input monitor); arg 1: tracking on, 0: off.
void BM_SamplerIdleCpu(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("needs DISPLAY (run under scripts/with-display.sh)");
        return;
    }
    const char* secs_env = std::getenv("PELLMARSH_BENCH_IDLE_SECS");
    const double secs = secs_env ? std::atof(secs_env) : 60.0;
    EmptyHome home("sampler-idle-home");
    if (!home.ready(state)) return;
    const fs::path db = home.db();
    auto input = platform::system_input_monitor();
    util::Flag tracking = util::make_flag(state.range(0) == 1);
    double cpu = 0, wall = 0;
    int steps = 0;
    // The user away: every idle time past the 30 s after which the sampler
    // steps once a second.
    const auto warm_up_end = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    auto away = [&] {
        for (auto e : {platform::InputEvent::key_down, platform::InputEvent::mouse_moved,
                       platform::InputEvent::left_mouse_down, platform::InputEvent::right_mouse_down,
                       platform::InputEvent::scroll_wheel}) {
            if (input->seconds_since_last(e) < 30.5) return false;
        }
        return true;
    };
    while (!away() && std::chrono::steady_clock::now() < warm_up_end) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
        std::thread([&] {
            sampling::activity_sampler::Sampler sampler(db, tracking, input, util::time::system_clock());
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_cpu_seconds();
            while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(secs)) {
                const auto length = sampler.choose_step();
                std::this_thread::sleep_for(length);
                sampler.step(length);
                ++steps;
            }
            cpu = thread_cpu_seconds() - cpu_start;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }).join();
    }
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["wall_s"] = wall;
    state.counters["core_pct"] = 100 * cpu / wall;
    state.counters["steps"] = steps;
    state.SetLabel(state.range(0) == 1 ? "tracking on" : "tracking off");
}
BENCHMARK(BM_SamplerIdleCpu)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// One write of a bucket as full as the sampler makes it (1,500 pointer
// samples and 750 typing onsets: a user busy for five minutes at five steps a
// second), as it happens once a second while the user works.
void BM_SamplerFlushFullBucket(benchmark::State& state) {
    EmptyHome home("sampler-flush-home");
    if (!home.ready(state)) return;
    const fs::path db = home.db();
    auto s = sampling::activity_sampler::fresh_state(sampling::activity_sampler::bucket_start_now_rfc3339());
    const std::string ts = util::time::now_rfc3339();
    const auto n = state.range(0);
    for (std::int64_t i = 0; i < n; ++i) {
        s.mouse_events.push_back({ts, 100.0 + i, 200.5 + i, 1.0 + i % 7, 2.25, 2.5 + i % 7});
        if (i % 2 == 0) s.keyboard_events.push_back({ts, "*", 400 + i});
    }
    s.tracked_secs = 300;
    for (auto _ : state) sampling::activity_sampler::flush_state(db, s);
    state.counters["mouse_samples"] = static_cast<double>(s.mouse_events.size());
}
BENCHMARK(BM_SamplerFlushFullBucket)->Arg(0)->Arg(1500)->Unit(benchmark::kMicrosecond);

}  // namespace
