// The hot operations of the table stores, on a synthetic year of data.
//
// Writes go to keys beyond the data set's year and are removed afterwards,
// so the cached data set stays as generated.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "storage/db_health.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/window_activity_repo.hpp"
#include "support/synthetic_data.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace {

using bench_support::shared_synthetic_data;
using util::sqlite::Connection;
namespace activity = storage::activity_repo;
namespace capture = storage::capture_repo;
namespace window = storage::window_activity_repo;

constexpr const char* kFutureKey = "2099-06-01T10:00:00+02:00";

activity::ActivityBucketRow bucket_with_series(std::int64_t mouse, std::int64_t keys) {
    std::vector<activity::MouseEventSample> m;
    std::vector<activity::KeyboardEventSample> k;
    for (std::int64_t i = 0; i < mouse; ++i) {
        m.push_back({"2099-06-01T10:00:12.345+02:00", 1024.5 + static_cast<double>(i), 600.25, 3.5, -1.25,
                     3.716517186829626});
    }
    for (std::int64_t i = 0; i < keys; ++i) k.push_back({"2099-06-01T10:00:12.345+02:00", "*", 1840 + i});
    activity::ActivityBucketRow row;
    row.bucket_start = kFutureKey;
    row.tracked_seconds = 240;
    row.active_seconds = 200;
    row.keyboard_count = keys;
    row.mouse_count = mouse;
    row.mouse_total_distance = 48211.75;
    row.keyboard_series_json = activity::series_json(k);
    row.mouse_series_json = activity::series_json(m);
    row.bot_risk_score = 0.21;
    row.updated_at = "2099-06-01T10:04:00.000+02:00";
    return row;
}

void remove_future_rows(const std::filesystem::path& path) {
    auto db = Connection::open(path);
    db.busy_timeout(std::chrono::seconds(5));
    db.exec("DELETE FROM activity_buckets_5m WHERE bucket_start >= '2099';"
            "DELETE FROM capture_classifications WHERE timestamp >= '2099';");
}

// The sampler's write of its current bucket, on an open connection.
// Arguments: mouse samples, keyboard samples (1500 and 750 are a bucket's maximum).
void BM_BucketUpsert(benchmark::State& state) {
    const auto& data = shared_synthetic_data();
    {
        auto db = storage::db_health::open_connection(data.db_path);
        auto row = bucket_with_series(state.range(0), state.range(1));
        for (auto _ : state) {
            auto stored = activity::upsert_bucket(db, row);
            if (!stored) state.SkipWithError(stored.error().c_str());
        }
        state.counters["row_bytes"] =
            static_cast<double>(row.mouse_series_json.size() + row.keyboard_series_json.size());
    }
    remove_future_rows(data.db_path);
}
BENCHMARK(BM_BucketUpsert)->Args({0, 0})->Args({100, 30})->Args({1500, 750})->Unit(benchmark::kMicrosecond);

// The whole once-a-second flush as the sampler runs it: encode both series,
// open a connection, upsert, close. Third argument: 1 when another
// connection stays open meanwhile (so closing does not checkpoint the log).
void BM_SamplerFlush(benchmark::State& state) {
    const auto& data = shared_synthetic_data();
    {
        std::vector<activity::MouseEventSample> m(static_cast<std::size_t>(state.range(0)),
                                                  {"2099-06-01T10:00:12.345+02:00", 1024.5, 600.25, 3.5, -1.25, 3.7});
        std::vector<activity::KeyboardEventSample> k(static_cast<std::size_t>(state.range(1)),
                                                     {"2099-06-01T10:00:12.345+02:00", "*", 1840});
        std::optional<Connection> idle;
        if (state.range(2)) idle.emplace(storage::db_health::open_connection(data.db_path));
        activity::ActivityBucketRow row = bucket_with_series(0, 0);
        for (auto _ : state) {
            row.keyboard_series_json = activity::series_json(k);
            row.mouse_series_json = activity::series_json(m);
            auto db = storage::db_health::open_connection(data.db_path);
            auto stored = activity::upsert_bucket(db, row);
            if (!stored) state.SkipWithError(stored.error().c_str());
        }
    }
    remove_future_rows(data.db_path);
}
BENCHMARK(BM_SamplerFlush)
    ->Args({100, 30, 0})
    ->Args({100, 30, 1})
    ->Args({1500, 750, 0})
    ->Args({1500, 750, 1})
    ->Unit(benchmark::kMicrosecond);

// Encoding a full bucket's series (1500 mouse and 750 keyboard samples).
void BM_SeriesEncodeFullBucket(benchmark::State& state) {
    std::vector<activity::MouseEventSample> m(1500, {"2099-06-01T10:00:12.345+02:00", 1024.5, 600.25, 3.5, -1.25,
                                                     3.716517186829626});
    std::vector<activity::KeyboardEventSample> k(750, {"2099-06-01T10:00:12.345+02:00", "*", 1840});
    for (auto _ : state) {
        benchmark::DoNotOptimize(activity::series_json(m));
        benchmark::DoNotOptimize(activity::series_json(k));
    }
}
BENCHMARK(BM_SeriesEncodeFullBucket)->Unit(benchmark::kMicrosecond);

capture::CaptureClassification realistic_capture() {
    capture::CaptureClassification c;
    c.timestamp = "2099-06-01T10:00:12.345+02:00";
    c.goal = "Focused work and study";
    c.app = "Code";
    c.window_title = "parser_config.cpp — pellet-12";
    std::string text;
    while (text.size() < 1000) text += "    const auto result = parse_config(path, options); // read the settings once\n";
    c.ocr_preview = text.substr(0, 1000);
    c.ocr_char_count = 2412;
    c.screenshot_path = "/home/user/.tarnwick/screenshots/shot-20990601-100012-345.jpg";
    c.relevance_score = 88;
    c.llm_category = "relevant";
    c.llm_reason = "The screen shows source code of the project, which serves the goal.";
    c.llm_raw_json =
        R"({"category":"relevant","relevance_score":88,"reason":"The screen shows source code of the project, which serves the goal.","activity_label":"Writing C++ code","human_signal":"typing","human_confidence":80})";
    c.pipeline_ms = 1630;
    c.human_signal = "typing";
    c.human_confidence = 80;
    c.activity_label = "Writing C++ code";
    return c;
}

// One classified capture stored. Argument: 1 to open a connection for it, as
// the storing step does.
void BM_CaptureInsert(benchmark::State& state) {
    const auto& data = shared_synthetic_data();
    {
        auto kept = storage::db_health::open_connection(data.db_path);
        auto c = realistic_capture();
        for (auto _ : state) {
            if (state.range(0)) {
                auto db = storage::db_health::open_connection(data.db_path);
                auto stored = capture::insert(db, c);
                if (!stored) state.SkipWithError(stored.error().c_str());
            } else {
                auto stored = capture::insert(kept, c);
                if (!stored) state.SkipWithError(stored.error().c_str());
            }
        }
    }
    remove_future_rows(data.db_path);
}
BENCHMARK(BM_CaptureInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Runs `read` over the typical day's range and counts the rows it gives.
template <class Read>
void read_day(benchmark::State& state, Read read) {
    const auto& data = shared_synthetic_data();
    auto db = storage::db_health::open_connection(data.db_path);
    auto [start, end] = bench_support::SyntheticData::day_range(data.typical_day);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto got = read(db, start, end);
        if (!got) state.SkipWithError(got.error().c_str());
        rows = got->size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The verdicts of one working day (the daily figures of the dashboard).
void BM_RangeClassificationsDay(benchmark::State& state) {
    read_day(state, [](Connection& db, const std::string& start, const std::string& end) {
        return capture::range_classifications(db, start, end);
    });
}
BENCHMARK(BM_RangeClassificationsDay)->Unit(benchmark::kMicrosecond);

// The buckets of one working day (the tray's working time, the daily figures).
void BM_BucketRangeDay(benchmark::State& state) {
    read_day(state, [](Connection& db, const std::string& start, const std::string& end) {
        return activity::range_query(db, start, end);
    });
}
BENCHMARK(BM_BucketRangeDay)->Unit(benchmark::kMicrosecond);

// The recent activity flow of the classification prompt. Argument: limit.
void BM_RecentActivityLabels(benchmark::State& state) {
    const auto& data = shared_synthetic_data();
    auto db = storage::db_health::open_connection(data.db_path);
    std::size_t labels = 0;
    for (auto _ : state) {
        auto got = window::query_recent_activity_labels_for_llm(db, state.range(0));
        if (!got) state.SkipWithError(got.error().c_str());
        labels = got->size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["labels"] = static_cast<double>(labels);
}
BENCHMARK(BM_RecentActivityLabels)->Arg(6)->Arg(120)->Unit(benchmark::kMicrosecond);

}  // namespace
