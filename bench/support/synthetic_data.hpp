#pragma once
// A synthetic year of recorded activity for the benchmarks.
//
// The data set is laid out as a home folder: <home>/.tarnwick/tarnwick.db
// (all eight tables, WAL mode) and <home>/.tarnwick/capture_logs.jsonl (one
// compact capture-log entry per line, the fourteen keys in order). Both are
// generated deterministically from a SyntheticSpec and cached under the
// build folder, so a data set is built once and reused by every later run.
//
// Environment knobs for a run of the benchmarks:
//   PELLMARSH_BENCH_SCALE  multiplies every count (default 1; 0.05 for a quick run)
//   PELLMARSH_BENCH_TZ     the time zone of the data (default Europe/Berlin)
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/time.hpp"

namespace bench_support {

struct SyntheticSpec {
    std::string time_zone = "Europe/Berlin";
    util::time::Date first_day{2025, 1, 6};  // a Monday
    int days = 365;
    std::int64_t captures = 700'000;
    std::int64_t buckets = 30'000;  // about: buckets follow the tracked time of each day
    std::int64_t window_rows = 6'000;  // at most: windows that are never captured get no row
    std::int64_t reports = 400;
    // Characters of screen text copied into each logged prompt.
    std::int64_t prompt_ocr_chars = 800;
    std::uint64_t seed = 20250106;

    // The default year with every count multiplied by `scale`.
    static SyntheticSpec scaled(double scale, std::string time_zone = "Europe/Berlin");
    // The default year scaled by PELLMARSH_BENCH_SCALE, in PELLMARSH_BENCH_TZ.
    static SyntheticSpec from_environment();
    // Identifies the data set: equal specs give equal keys.
    std::string cache_key() const;
};

struct SyntheticCounts {
    std::int64_t captures = 0;
    std::int64_t buckets = 0;
    std::int64_t sessions = 0;
    std::int64_t window_rows = 0;
    std::int64_t reports = 0;
    std::int64_t log_lines = 0;
};

struct SyntheticData {
    SyntheticSpec spec;
    std::filesystem::path home;              // a home folder holding ".tarnwick"
    std::filesystem::path db_path;           // home/.tarnwick/tarnwick.db
    std::filesystem::path capture_log_path;  // home/.tarnwick/capture_logs.jsonl (when asked for)
    SyntheticCounts counts;                  // of the database; log_lines when the log was asked for

    // [local midnight, next local midnight) of `day` as RFC 3339 texts.
    static std::pair<std::string, std::string> day_range(const util::time::Date& day);
    // A tracked working day in the middle of the data set (a Wednesday).
    util::time::Date typical_day;
};

// The folder under which data sets are cached (the build folder's "bench-data").
std::filesystem::path default_cache_dir();

// Sets the process's time zone (TZ) for the data's local times.
void use_time_zone(const std::string& time_zone);

// The data set of `spec`, generating the database (and, with
// `with_capture_log`, the capture log) when the cache lacks it. Sets the
// process's time zone to the spec's. Prints a line while it generates.
SyntheticData ensure_synthetic_data(const SyntheticSpec& spec, bool with_capture_log = false,
                                    const std::filesystem::path& cache_dir = default_cache_dir());

// The data set of SyntheticSpec::from_environment(), built once per process.
const SyntheticData& shared_synthetic_data(bool with_capture_log = false);

}  // namespace bench_support
