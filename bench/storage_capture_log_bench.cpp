// Reading the newest capture-log entries from a large log.
//
// The log is synthetic: a long run of captures two a minute with prompts and
// model outputs of realistic length, as the capture pipeline appends them.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "storage/capture_log.hpp"
#include "util/fs.hpp"

namespace {

using storage::capture_log::CaptureLogEntry;

constexpr int kEntries = 100'000;

class LogFixture {
public:
    LogFixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pellmarsh-bench-log-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        file_ = dir_ / "capture_logs.jsonl";
        std::ofstream out(file_, std::ios::binary);
        std::mt19937 rng(42);
        const std::string words[] = {"function", "return", "meeting", "invoice", "chapter", "const", "review",
                                     "deploy", "figure", "table", "email", "schedule", "query", "result"};
        for (int i = 0; i < kEntries; ++i) out << storage::capture_log::to_line(make(i, rng, words)) << '\n';
    }
    ~LogFixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& dir() const { return dir_; }

    template <std::size_t N>
    static CaptureLogEntry make(int i, std::mt19937& rng, const std::string (&words)[N]) {
        int minute = i / 2;
        CaptureLogEntry e;
        e.timestamp = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:{:02}+01:00", 1 + minute / 43200 % 12,
                                  1 + minute / 1440 % 28, minute / 60 % 24, minute % 60, (i % 2) * 30);
        e.status = i % 5 == 0 ? "skipped_cache" : "success";
        e.app = "Editor";
        e.screenshot_path = fmt::format("/home/user/.tarnwick/screenshots/shot-{}.jpg", i);
        std::string ocr;
        while (ocr.size() < 1500) ocr += words[rng() % N] + ' ';
        e.ocr_char_count = ocr.size();
        e.estimated_tokens = 600 + rng() % 400;
        e.estimated_cost_usd = 0.0004;
        e.estimated_prompt_tokens = e.estimated_tokens - 80;
        e.estimated_completion_tokens = 80;
        e.provider = "grok";
        e.model = "grok-3-mini";
        e.llm_input_prompt = "Goal: Focused work and study\nScreen text:\n" + ocr;
        e.llm_output_raw =
            R"({"category":"relevant","reason":"Editing source code for the project","activity_label":"Coding","relevance_score":85})";
        return e;
    }

private:
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

LogFixture& fixture() {
    static LogFixture f;
    return f;
}

// The whole file parsed on every call, then sorted and cut.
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

void BM_ReadCaptureLogs_FullPass(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(full_pass(f.file(), static_cast<std::size_t>(state.range(0))));
    state.SetLabel(fmt::format("{} MiB", std::filesystem::file_size(f.file()) >> 20));
}
BENCHMARK(BM_ReadCaptureLogs_FullPass)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);

// Index built: what every call after the first costs.
void BM_ReadCaptureLogs(benchmark::State& state) {
    const auto& f = fixture();
    (void)storage::capture_log::read_capture_logs(f.file(), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            storage::capture_log::read_capture_logs(f.file(), static_cast<std::uint64_t>(state.range(0))));
    }
}
BENCHMARK(BM_ReadCaptureLogs)->Arg(1)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// One capture appended before each read, as when the page polls while captures go on.
void BM_ReadCaptureLogs_AfterAppend(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937 rng(1);
    const std::string words[] = {"alpha", "beta"};
    int i = kEntries;
    for (auto _ : state) {
        storage::capture_log::append_capture_log(f.file(), LogFixture::make(i++, rng, words));
        benchmark::DoNotOptimize(storage::capture_log::read_capture_logs(f.file(), 300));
    }
}
BENCHMARK(BM_ReadCaptureLogs_AfterAppend)->Unit(benchmark::kMillisecond);

// The first call of a process: the one pass that builds the index.
void BM_ReadCaptureLogs_FirstCall(benchmark::State& state) {
    const auto& f = fixture();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = f.dir() / fmt::format("link-{}.jsonl", n++);  // a name the reader has not indexed yet
        std::filesystem::create_hard_link(f.file(), link);
        state.ResumeTiming();
        benchmark::DoNotOptimize(storage::capture_log::read_capture_logs(link, 300));
    }
}
BENCHMARK(BM_ReadCaptureLogs_FirstCall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
