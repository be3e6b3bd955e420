// The tray's costs on a synthetic year: a refresh while nothing changed,
// today's buckets on a working day (read whole, and again by a reader that
// keeps what it has read), a minute of the refresher, and measuring a
// screenshots folder of 50,000 files.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/shared_state.hpp"
#include "app/tray_status.hpp"
#include "capture/screenshots_folder.hpp"
#include "platform/desktop.hpp"
#include "platform/input_monitor.hpp"
#include "settings/app_settings.hpp"
#include "support/synthetic_data.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::shared_synthetic_data;

// A user who is at the keyboard.
class ActiveUser final : public platform::InputMonitor {
public:
    double seconds_since_last(platform::InputEvent) override { return 1; }
    bool button_down(platform::MouseButton) override { return false; }
    platform::PointerPosition pointer_position() override { return {}; }
};

// A clock the benchmark moves.
class SteppedClock final : public util::time::Clock {
public:
    explicit SteppedClock(util::time::Instant start) : now_(start), mono_(std::chrono::hours(1)) {}
    util::time::Instant now() const override { return now_; }
    util::time::Mono monotonic() const override { return mono_; }
    void advance(std::chrono::seconds d) {
        now_ += d;
        mono_ += d;
    }

private:
    util::time::Instant now_;
    util::time::Mono mono_;
};

// The home of the synthetic year, as HOME, for the tray's database reads.
const bench_support::SyntheticData& year_home() {
    const auto& data = shared_synthetic_data();
    ::setenv("HOME", data.home.c_str(), 1);
    return data;
}

util::time::Instant typical_afternoon(const bench_support::SyntheticData& data) {
    return util::time::from_local_single({data.typical_day, 17, 0, 0, 0}).value().instant;
}

struct Display {
    app::SharedState shared = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    SteppedClock clock;
    platform::desktop::AppHandle app{std::make_shared<platform::desktop::Link>()};  // no shell: nothing is drawn
    std::unique_ptr<app::tray::TrayStatusDisplay> display;

    Display(util::time::Instant start, settings::TrayTimeDisplay mode) : clock(start) {
        shared.tray.tray_time_display->set(mode);
        display = std::make_unique<app::tray::TrayStatusDisplay>(
            shared.tray, app::tray::TrayStatusDisplay::Sources{std::make_shared<ActiveUser>(), &clock,
                                                              [] { return false; }});
        display->mark_built();
    }
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A refresh with the focus-time cache fresh and nothing changed.
void BM_TrayWarmRefresh(benchmark::State& state) {
    const auto& data = year_home();
    Display d(typical_afternoon(data), settings::TrayTimeDisplay::FocusTime);
    d.display->update(d.app, true);  // fills the cache
    for (auto _ : state) d.display->update(d.app, true);
}
BENCHMARK(BM_TrayWarmRefresh)->Unit(benchmark::kMicrosecond);

// Today's 288 buckets of a tracked working day, read from the database.
void BM_TodayActivityTimeSeries(benchmark::State& state) {
    const auto& data = year_home();
    const auto now = util::time::to_local(typical_afternoon(data));
    std::size_t buckets = 0;
    for (auto _ : state) {
        auto series = app::tray::today_activity_time_series(now);
        buckets = series.size();
        benchmark::DoNotOptimize(series);
    }
    if (buckets != 288) state.SkipWithError("not a day of 288 buckets");
    state.counters["focus_secs"] = static_cast<double>(app::tray::working_seconds_today(now));
}
BENCHMARK(BM_TodayActivityTimeSeries)->Unit(benchmark::kMillisecond);

// The same buckets from a reader that keeps what it has read, when nothing
// was added since its last read: what the tray pays each second.
void BM_TodaySeriesReaderNothingNew(benchmark::State& state) {
    const auto& data = year_home();
    const auto now = util::time::to_local(typical_afternoon(data));
    app::tray::TodaySeriesReader reader;
    std::size_t buckets = reader.read(now).size();
    for (auto _ : state) {
        auto series = reader.read(now);
        buckets = series.size();
        benchmark::DoNotOptimize(series);
    }
    if (buckets != 288) state.SkipWithError("not a day of 288 buckets");
}
BENCHMARK(BM_TodaySeriesReaderNothingNew)->Unit(benchmark::kMillisecond);

// One minute of the refresher while the user is active: 60 refreshes a
// second apart. Reports the share of one core it takes ("core_pct").
// Argument: 1 focus time (15-second cache), 3 goal percentage (no cache).
void BM_TrayRefresherMinute(benchmark::State& state) {
    const auto& data = year_home();
    const auto mode = static_cast<settings::TrayTimeDisplay>(state.range(0));
    double cpu = 0;
    std::int64_t minutes = 0;
    for (auto _ : state) {
        Display d(typical_afternoon(data), mode);
        const double start = thread_cpu_seconds();
        for (int second = 0; second < 60; ++second) {
            d.display->update(d.app, true);
            d.clock.advance(std::chrono::seconds(1));
        }
        cpu += thread_cpu_seconds() - start;
        ++minutes;
    }
    state.counters["core_pct"] = cpu / (60.0 * static_cast<double>(minutes)) * 100.0;
}
BENCHMARK(BM_TrayRefresherMinute)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// "get_screen_cache_stats" over a folder of 50,000 files in 50 sub-folders.
void BM_ScreenCacheStats50k(benchmark::State& state) {
    const fs::path home = fs::temp_directory_path() / ("pellmarsh-bench-shots-" + std::to_string(::getpid()));
    const fs::path folder = home / ".tarnwick" / "screenshots";
    for (int d = 0; d < 50; ++d) {
        const fs::path sub = folder / ("day-" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 1000; ++f) {
            std::ofstream(sub / ("shot-" + std::to_string(f) + ".jpg")) << "jpeg";
        }
    }
    ::setenv("HOME", home.c_str(), 1);
    std::uint64_t files = 0;
    for (auto _ : state) {
        auto stats = capture::screenshots_folder::get_screen_cache_stats();
        files = stats ? stats->file_count : 0;
        benchmark::DoNotOptimize(stats);
    }
    if (files != 50'000) state.SkipWithError("the folder does not hold 50,000 files");
    std::error_code ec;
    fs::remove_all(home, ec);
}
BENCHMARK(BM_ScreenCacheStats50k)->Unit(benchmark::kMillisecond);

}  // namespace
