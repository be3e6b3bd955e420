// Collecting a daily report's input (live metrics, the day's captures, the
// condensed activity list) on the synthetic year's typical day, taken as
// today at 17:00. The collection only reads the database.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "reporting/report_generation.hpp"
#include "support/fixed_clock.hpp"
#include "support/synthetic_data.hpp"

namespace {

void BM_CollectDailyReportData(benchmark::State& state) {
    const auto& data = bench_support::shared_synthetic_data();
    ::setenv("HOME", data.home.c_str(), 1);
    const bench_support::FixedClock clock(
        util::time::from_local_single({data.typical_day, 17, 0, 0, 0}).value().instant);
    std::size_t groups = 0;
    for (auto _ : state) {
        auto collected = report_commands::collect_daily_report_data(data.typical_day, clock);
        if (!collected) {
            state.SkipWithError(collected.error().c_str());
            return;
        }
        groups = collected->dense.size();
        benchmark::DoNotOptimize(collected);
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_CollectDailyReportData)->Unit(benchmark::kMillisecond);

}  // namespace
