// One capture attempt on a copy of the synthetic year: trivial recording
// stand-ins for the screenshot, the JPEG copy and the screen text, the fake
// AI proxy answering at once, the real database and capture log. Each
// iteration is a full interval capture (screenshot, copy, text, the model's
// answer, the stored row, the window's verdict and the "success" line).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/hooks.hpp"
#include "app/shared_state.hpp"
#include "capture/capture_pipeline.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "settings/ai_settings.hpp"
#include "settings/app_settings.hpp"
#include "storage/capture_log.hpp"
#include "storage/db_health.hpp"
#include "support/fake_http_server.hpp"
#include "support/stand_in_tools.hpp"
#include "support/synthetic_data.hpp"
#include "support/test_support.hpp"
#include "tracking/tracking_status.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

// The synthetic year's database copied into a home of its own, so that the
// attempts' rows do not change the cached data set.
class YearCopy {
public:
    YearCopy() {
        const auto& data = bench_support::shared_synthetic_data();
        const fs::path folder = dir_.path() / ".tarnwick";
        fs::create_directories(folder);
        {
            // Everything of the write-ahead log into the file before it is copied.
            auto db = util::sqlite::Connection::open(data.db_path, false);
            db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        }
        fs::copy_file(data.db_path, folder / "tarnwick.db");
        home_.emplace("HOME", dir_.path().string());
        // As the program does after its start-up check: one idle connection
        // keeps the write-ahead log between the many short connections.
        storage::db_health::reset_session_state();
        storage::db_health::hold_idle_connection(folder / "tarnwick.db");
    }
    ~YearCopy() { storage::db_health::release_idle_connection(); }
    const fs::path& home() const { return dir_.path(); }

private:
    test::TempDir dir_;
    std::optional<test::EnvVar> home_;
};

void BM_CapturePipelineSyntheticYear(benchmark::State& state) {
    YearCopy year;
    test::StandInTools tools;
    tools.add("screencapture", "for a; do out=$a; done; printf 'PNG' > \"$out\"");
    tools.add("sips", "for a; do out=$a; done; printf 'JPG' > \"$out\"");
    tools.add("ocr", "printf 'Quarterly budget review notes'");
    tools.add("osascript");
    test::FakeHttpServer proxy;
    test::serve_verdicts(proxy);
    test::EnvVar base("PELLMARSH_API_BASE_URL", proxy.url());

    app::SharedState shared = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    auto access = std::make_shared<platform::fake::FakeScreenAccess>();
    shared.permission_notifier = std::make_shared<permissions::ScreenCapturePermissionNotifier>(access);
    app::install_hooks(shared);
    shared.hooks->update_tray_status_visual = nullptr;  // no tray here
    const std::optional<platform::desktop::AppHandle> handle;
    platform::fake::FakeInputMonitor input;
    test::FakeClock clock(util::time::from_local_single({bench_support::shared_synthetic_data().typical_day, 17, 0, 0, 0})
                              .value()
                              .instant);
    tracking::TrackingServices services{*shared.hooks, *access, clock};
    capture::CaptureEnvironment env{services, tools.bin() / "ocr", input};
    const capture::CaptureShared capture_shared{shared.flags.tracking,     shared.tray,
                                                shared.store_screenshots,  shared.offline_queue,
                                                *shared.permission_notifier, *shared.llm_notifier,
                                                handle};
    const settings::AiSettings settings{};
    const std::string goal = "Prepare the quarterly budget";
    capture::ActiveWindow window{"Editor", "budget.ods", 42, capture::WindowBounds{0, 0, 1280, 800}};
    capture::CaptureLoopState loop_state;
    tracking::TelemetryPosition position;

    std::int64_t attempts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clock.advance(std::chrono::seconds(3));  // past the debounce
        state.ResumeTiming();
        capture::run_capture_pipeline({loop_state, position, capture::Trigger::Interval, goal, settings, window, 900},
                                      capture_shared, env);
        ++attempts;
    }
    // Every attempt must have been a stored success.
    const auto entries = storage::capture_log::read_capture_logs(static_cast<std::size_t>(attempts));
    std::int64_t successes = 0;
    for (const auto& e : entries) successes += e.status == "success";
    if (successes != attempts) state.SkipWithError("an attempt did not end in a stored success");
    state.counters["rows"] = static_cast<double>(bench_support::shared_synthetic_data().counts.captures);
}
BENCHMARK(BM_CapturePipelineSyntheticYear)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
