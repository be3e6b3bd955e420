// "get_dashboard_data" and "get_activity_capture_detail" on a copy of the
// synthetic year (the calls store summaries), with the year's typical day as
// today and 15:00 as now. Each case reports the time of a call (answer written
// as JSON included), and the peak memory one call needs: operator new (the
// program's own heap) and SQLite's allocator (page cache included).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "reporting/capture_detail.hpp"
#include "reporting/dashboard.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/schema.hpp"
#include "support/fixed_clock.hpp"
#include "support/heap_usage.hpp"
#include "support/synthetic_data.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::FixedClock;
using util::sqlite::Connection;

// A home folder holding a copy of the year's database (with the program's
// current schema, so its indexes too) and the year's capture log, kept beside
// the data set and made once. Every run starts it without stored summaries.
// HOME points at it for the rest of the run.
class ScratchHome {
public:
    ScratchHome() {
        const auto& data = bench_support::shared_synthetic_data(true);
        const fs::path folder = data.home.parent_path() / "dashboard-home" / ".tarnwick";
        fs::create_directories(folder);
        db_ = folder / "tarnwick.db";
        if (!fs::exists(db_)) {
            std::fprintf(stderr, "[bench] copying the year's database for the dashboard cases ...\n");
            fs::path partial = db_;
            partial += ".partial";
            fs::copy_file(data.db_path, partial, fs::copy_options::overwrite_existing);
            fs::rename(partial, db_);
        }
        if (!fs::exists(folder / "capture_logs.jsonl")) {
            fs::create_hard_link(data.capture_log_path, folder / "capture_logs.jsonl");
        }
        ::setenv("HOME", folder.parent_path().c_str(), 1);
        auto db = storage::db_health::open_connection(db_);
        auto created = storage::schema::create_all(db);
        if (!created) throw std::runtime_error(created.error());
        db.exec("DELETE FROM capture_classifications WHERE timestamp >= '2099'");
        clear_summaries(db);
        today_ = data.typical_day;
        clock_.emplace(util::time::from_local({today_, 15, 0, 0, 0}).front().instant);
    }
    const fs::path& db() const { return db_; }
    const util::time::Clock& clock() const { return *clock_; }
    const util::time::Date& today() const { return today_; }

    static void clear_summaries(Connection& db) {
        db.exec("DELETE FROM daily_performance_summary; DELETE FROM weekly_performance_summary; "
                "DELETE FROM monthly_performance_summary;");
    }

private:
    fs::path db_;
    util::time::Date today_;
    std::optional<FixedClock> clock_;
};

ScratchHome& scratch() {
    static ScratchHome home;
    return home;
}

void clear_summaries(const fs::path& db_path) {
    auto db = storage::db_health::open_connection(db_path);
    ScratchHome::clear_summaries(db);
}

struct Case {
    const char* name;
    const char* period;
    std::int64_t shift;
};
constexpr Case kCases[] = {
    {"day today", "daily", 0},     {"day past", "daily", -7},      {"7 days today", "weekly", 0},
    {"7 days past", "weekly", -7}, {"30 days today", "monthly", 0}, {"30 days past", "monthly", -30},
};

std::string dashboard_json(const Case& c) {
    auto r = reporting::dashboard::get_dashboard_data({c.period, c.shift, std::nullopt}, scratch().clock());
    if (!r) throw std::runtime_error(r.error());
    return reporting::dashboard::to_json(*r);
}

void report_peak(benchmark::State& state, const Case& c) {
    std::size_t json_bytes = 0;
    const auto peak = bench_support::peak_use([&] { json_bytes = dashboard_json(c).size(); });
    state.counters["heap_peak_KiB"] = static_cast<double>(peak.heap_bytes) / 1024;
    state.counters["sqlite_peak_KiB"] = static_cast<double>(peak.sqlite_bytes) / 1024;
    state.counters["answer_KiB"] = static_cast<double>(json_bytes) / 1024;
    state.SetLabel(c.name);
}

// Summaries stored (a first call before the timed ones).
void BM_DashboardWarm(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    try {
        dashboard_json(c);
        for (auto _ : state) benchmark::DoNotOptimize(dashboard_json(c));
        report_peak(state, c);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_DashboardWarm)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The first call: no summary stored yet.
void BM_DashboardCold(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    try {
        for (auto _ : state) {
            state.PauseTiming();
            clear_summaries(scratch().db());
            state.ResumeTiming();
            benchmark::DoNotOptimize(dashboard_json(c));
        }
        clear_summaries(scratch().db());
        report_peak(state, c);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_DashboardCold)->DenseRange(0, 5)->Iterations(3)->Unit(benchmark::kMillisecond);

// A capture of the typical day and its window title: argument 0 asks at its
// time (a match in the 240-s window, the log matched by screenshot path),
// 1 asks an hour after the title's last capture of the day (the fallback).
void BM_CaptureDetail(benchmark::State& state) {
    auto& home = scratch();
    auto db = storage::db_health::open_connection(home.db());
    auto [start, end] = bench_support::SyntheticData::day_range(home.today());
    auto st = db.prepare(
        "SELECT timestamp, app, window_title FROM capture_classifications WHERE timestamp >= ?1 AND timestamp < ?2 "
        "AND screenshot_path <> '' ORDER BY timestamp LIMIT 1 OFFSET 1000");
    st.bind_all(start, end);
    if (!st.step()) return state.SkipWithError("no capture on the typical day");
    std::string ts = st.text(0);
    const std::string app = st.text(1), title = st.text(2);
    if (state.range(0) == 1) {
        auto last = db.prepare(
            "SELECT MAX(timestamp) FROM capture_classifications WHERE window_title = ?1 AND timestamp < ?2");
        last.bind_all(title, end);
        last.step();
        ts = util::time::to_rfc3339_exact(
            util::time::to_local(util::time::parse_rfc3339(last.text(0))->instant + std::chrono::hours(1)));
    }
    // The first read of the capture log indexes it, once per process.
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reporting::capture_detail::get_activity_capture_detail(ts, app, title, home.clock()));
    state.counters["first_call_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::size_t output = 0;
    for (auto _ : state) {
        auto got = reporting::capture_detail::get_activity_capture_detail(ts, app, title, home.clock());
        if (!got || !*got) return state.SkipWithError(got ? "no capture found" : got.error().c_str());
        output = (*got)->llm_output.size();
    }
    const auto peak = bench_support::peak_use(
        [&] { benchmark::DoNotOptimize(reporting::capture_detail::get_activity_capture_detail(ts, app, title, home.clock())); });
    state.counters["heap_peak_KiB"] = static_cast<double>(peak.heap_bytes) / 1024;
    state.counters["output_bytes"] = static_cast<double>(output);
    state.SetLabel(state.range(0) ? "fallback" : "in the window");
}
BENCHMARK(BM_CaptureDetail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr const char* kNewIndexes[] = {"idx_capture_timestamp_verdict", "idx_capture_title_timestamp"};

// The size of the two dashboard indexes on the year's capture table.
void BM_DashboardIndexSizes(benchmark::State& state) {
    auto db = storage::db_health::open_connection(scratch().db());
    for (auto _ : state) {
        for (const char* name : kNewIndexes) {
            auto st = db.prepare("SELECT SUM(pgsize) FROM dbstat WHERE name = ?1");
            st.bind(1, name);
            st.step();
            state.counters[std::string(name) + "_MiB"] = static_cast<double>(st.int64(0)) / (1 << 20);
        }
        auto st = db.prepare("SELECT SUM(pgsize) FROM dbstat WHERE name = 'capture_classifications'");
        st.step();
        state.counters["capture_table_MiB"] = static_cast<double>(st.int64(0)) / (1 << 20);
    }
}
BENCHMARK(BM_DashboardIndexSizes)->Iterations(1)->Unit(benchmark::kMillisecond);

// One capture stored on an open connection, with the two dashboard indexes
// (argument 1) and without them (0; they are dropped for the case and built
// again after it).
void BM_CaptureInsertIndexCost(benchmark::State& state) {
    auto db = storage::db_health::open_connection(scratch().db());
    if (!state.range(0)) {
        for (const char* name : kNewIndexes) db.exec(std::string("DROP INDEX IF EXISTS ") + name);
    }
    storage::capture_repo::CaptureClassification c;
    c.goal = "Focused work and study";
    c.app = "Code";
    c.ocr_preview = std::string(1000, 'x');
    c.screenshot_path = "/home/user/.tarnwick/screenshots/shot-20990601-100012-345.jpg";
    c.relevance_score = 88;
    c.llm_category = "relevant";
    c.llm_reason = "The screen shows source code of the project.";
    c.llm_raw_json = R"({"category":"relevant","relevance_score":88})";
    std::int64_t i = 0;
    for (auto _ : state) {
        // Keys beyond the year, spread over titles, as new captures are.
        c.timestamp = fmt::format("2099-06-01T10:{:02}:{:02}.{:03}+02:00", (i / 60) % 60, i % 60, i % 1000);
        c.window_title = fmt::format("window {}", i % 400);
        ++i;
        auto stored = storage::capture_repo::insert(db, c);
        if (!stored) return state.SkipWithError(stored.error().c_str());
    }
    db.exec("DELETE FROM capture_classifications WHERE timestamp >= '2099'");
    auto created = storage::schema::create_all(db);
    if (!created) state.SkipWithError(created.error().c_str());
    state.SetLabel(state.range(0) ? "with the dashboard indexes" : "without them");
}
BENCHMARK(BM_CaptureInsertIndexCost)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
