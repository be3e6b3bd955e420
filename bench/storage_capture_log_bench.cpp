// Reading the newest capture-log entries from the synthetic year's log
// (one line per capture attempt, prompts with their screen text).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "storage/capture_log.hpp"
#include "support/synthetic_data.hpp"
#include "util/fs.hpp"

namespace {

using storage::capture_log::CaptureLogEntry;

const std::filesystem::path& year_log() { return bench_support::shared_synthetic_data(true).capture_log_path; }

// A scratch folder for files the benchmarks change or link.
class Scratch {
public:
    Scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pellmarsh-bench-log-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

std::string size_label(const std::filesystem::path& file) {
    return fmt::format("{} MiB", std::filesystem::file_size(file) >> 20);
}

// The plain way: the whole file parsed on every call, then sorted and cut.
std::vector<CaptureLogEntry> full_pass(const std::filesystem::path& file, std::size_t limit) {
    auto text = util::fs::read_file(file);
    std::vector<CaptureLogEntry> all;
    std::size_t pos = 0;
    while (text && pos <= text->size()) {
        std::size_t nl = text->find('\n', pos);
        if (nl == std::string::npos) nl = text->size();
        if (auto e = storage::capture_log::parse_line(std::string_view(*text).substr(pos, nl - pos))) {
            all.push_back(std::move(e).value());
        }
        pos = nl + 1;
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    if (all.size() > limit) all.resize(limit);
    return all;
}

void BM_CaptureLogFullPass(benchmark::State& state) {
    const auto& file = year_log();
    for (auto _ : state) benchmark::DoNotOptimize(full_pass(file, static_cast<std::size_t>(state.range(0))));
    state.SetLabel(size_label(file));
}
BENCHMARK(BM_CaptureLogFullPass)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

// What every call after the first costs when nothing was appended.
void BM_ReadCaptureLogs(benchmark::State& state) {
    const auto& file = year_log();
    (void)storage::capture_log::read_capture_logs(file, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            storage::capture_log::read_capture_logs(file, static_cast<std::uint64_t>(state.range(0))));
    }
    state.SetLabel(size_label(file));
}
BENCHMARK(BM_ReadCaptureLogs)->Arg(1)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// The whole "get_capture_logs" answer as the page receives it, nothing appended.
void BM_CaptureLogsCommand(benchmark::State& state) {
    const auto& file = year_log();
    (void)storage::capture_log::read_capture_logs(file, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            storage::capture_log::get_capture_logs_json(file, static_cast<std::uint64_t>(state.range(0))));
    }
    state.SetLabel(size_label(file));
}
BENCHMARK(BM_CaptureLogsCommand)->Arg(1000)->Unit(benchmark::kMillisecond);

// A few captures appended before each read, as when the page polls while
// captures go on: (entries appended, limit).
void BM_ReadCaptureLogsAfterAppend(benchmark::State& state) {
    Scratch scratch;
    const auto file = scratch.dir() / "capture_logs.jsonl";
    std::filesystem::copy_file(year_log(), file);
    (void)storage::capture_log::read_capture_logs(file, 1);
    auto entry = storage::capture_log::read_capture_logs(file, 1).front();
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i) {
            entry.timestamp.back() = entry.timestamp.back() == '0' ? '1' : '0';
            storage::capture_log::append_capture_log(file, entry);
        }
        benchmark::DoNotOptimize(
            storage::capture_log::read_capture_logs(file, static_cast<std::uint64_t>(state.range(1))));
    }
}
BENCHMARK(BM_ReadCaptureLogsAfterAppend)->Args({1, 300})->Args({3, 1000})->Unit(benchmark::kMillisecond);

// The first call of a process: the one pass that builds the reader's index.
void BM_ReadCaptureLogsFirstCall(benchmark::State& state) {
    Scratch scratch;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = scratch.dir() / fmt::format("link-{}.jsonl", n++);  // a name not indexed yet
        std::filesystem::create_hard_link(year_log(), link);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            storage::capture_log::read_capture_logs(link, static_cast<std::uint64_t>(state.range(0))));
    }
}
BENCHMARK(BM_ReadCaptureLogsFirstCall)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first call on a log with one very long line (a capture whose prompt
// holds tens of megabytes of screen text) among 3,000 ordinary ones: the
// cost should grow with the line's length, not with its square. Arg: the
// long line's length in MiB.
void BM_ReadCaptureLogsLongLine(benchmark::State& state) {
    Scratch scratch;
    const auto file = scratch.dir() / "capture_logs.jsonl";
    CaptureLogEntry e;
    e.status = "success";
    e.app = "Editor";
    e.provider = "grok";
    e.model = "grok-3-mini";
    {
        std::string text;
        e.timestamp = "2024-01-01T09:00:00+01:00";
        e.llm_input_prompt.assign(static_cast<std::size_t>(state.range(0)) << 20, 'p');
        text += storage::capture_log::to_line(e) + "\n";
        e.llm_input_prompt.assign(400, 'p');
        for (int i = 0; i < 3000; ++i) {
            e.timestamp = fmt::format("2024-01-02T{:02}:{:02}:00+01:00", i / 60 % 24, i % 60);
            text += storage::capture_log::to_line(e) + "\n";
        }
        if (!util::fs::write_file_atomic(file, text)) std::abort();
    }
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = scratch.dir() / fmt::format("link-{}.jsonl", n++);  // a name not indexed yet
        std::filesystem::create_hard_link(file, link);
        state.ResumeTiming();
        benchmark::DoNotOptimize(storage::capture_log::read_capture_logs(link, 300));
    }
    state.SetLabel(size_label(file));
}
BENCHMARK(BM_ReadCaptureLogsLongLine)->Arg(48)->Arg(192)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
