#pragma once
// The capture log: one compact JSON line per capture attempt in
// ".tarnwick/capture_logs.jsonl", append-only, never rewritten.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace storage::capture_log {

// One capture attempt; written with all fourteen keys in this order.
struct CaptureLogEntry {
    std::string timestamp;
    std::string status;
    std::string app;
    std::string screenshot_path;
    std::uint64_t ocr_char_count = 0;
    std::uint64_t estimated_tokens = 0;
    double estimated_cost_usd = 0.0;
    std::uint64_t estimated_prompt_tokens = 0;
    std::uint64_t estimated_completion_tokens = 0;
    std::string provider;
    std::string model;
    std::string error;
    std::string llm_input_prompt;
    std::string llm_output_raw;

    friend bool operator==(const CaptureLogEntry&, const CaptureLogEntry&) = default;
};

util::json::Ordered to_json(const CaptureLogEntry& entry);
// The entry as one compact JSON line, without the line feed.
std::string to_line(const CaptureLogEntry& entry);
// Reads one line: a JSON object (or the fourteen values as an array in key
// order); unknown keys are ignored, a key given twice, a missing required key
// or a value of the wrong kind makes it invalid.
util::Result<CaptureLogEntry> parse_line(std::string_view line);

// home folder / ".tarnwick" / "capture_logs.jsonl"; nothing without a home folder.
std::optional<std::filesystem::path> capture_log_path();

// Appends one line. Never fails to its caller: any problem loses that line.
// When the file's last line was cut short (a crash in the middle of an
// append), the new line starts on a line of its own.
void append_capture_log(const CaptureLogEntry& entry);
void append_capture_log(const std::filesystem::path& file, const CaptureLogEntry& entry);

// The entries ordered by "timestamp" text, newest first (entries with equal
// text in file order), at most `limit` of them. Lines that do not read as an
// entry are skipped one by one. Never fails: problems give fewer entries.
// A per-file index of the best-ranked lines and their entries, built once
// by one pass over the file and then extended with what this program
// appended, finds them; a file changed in any other way (written by another
// program, shrunk, replaced) is indexed afresh, so the answer is always that
// of a full read (see capture_log.cpp). A read that finds the file changed
// under it is made again, for up to two seconds: at once after lines were
// appended, once the file has held still for a moment after anything else
// (another program's save); a file that never holds still for a whole read
// in that time gets the last answer when that held as many entries as asked
// for, and otherwise no entries here (and the command fails).
// A path that is not a regular file reads as no file.
std::vector<CaptureLogEntry> read_capture_logs(std::uint64_t limit);
std::vector<CaptureLogEntry> read_capture_logs(const std::filesystem::path& file, std::uint64_t limit);

struct CaptureLogsSummary {
    std::uint64_t total = 0;
    std::uint64_t success = 0;
    std::uint64_t error = 0;
    std::uint64_t total_estimated_tokens = 0;
    double total_estimated_cost_usd = 0.0;
};

struct CaptureLogsResponse {
    std::vector<CaptureLogEntry> logs;  // newest first
    CaptureLogsSummary summary;         // of exactly `logs`
};

// "get_capture_logs": no limit means 300; the limit is held within 1-1000.
// Fails only when the log never held still for a whole read and no earlier
// answer can stand in (see `read_capture_logs`).
std::uint64_t effective_limit(std::optional<std::uint64_t> limit);
CaptureLogsSummary summarize(const std::vector<CaptureLogEntry>& logs);
util::Result<CaptureLogsResponse> get_capture_logs(std::optional<std::uint64_t> limit);
util::Result<CaptureLogsResponse> get_capture_logs(const std::filesystem::path& file,
                                                   std::optional<std::uint64_t> limit);

// The command's answer as compact JSON text: the same text as
// `to_json(get_capture_logs(...))` gives, made from entry texts kept with the
// index.
util::Result<std::string> get_capture_logs_json(std::optional<std::uint64_t> limit);
util::Result<std::string> get_capture_logs_json(const std::filesystem::path& file, std::optional<std::uint64_t> limit);

// Called before each read that a read of the log makes from the file, with
// where it reads, so that tests can change the file in the middle of a read;
// none is set outside tests. A large file is read by several threads, which
// may call it at once.
using BeforeRead = std::function<void(std::uint64_t offset, std::size_t length)>;
void set_before_read_for_tests(BeforeRead hook);

// How one call paces its reads of a file that changes under it: it reads
// again for as long as `budget` lasts from the call's start, once another
// program was seen saving the file only after it has held still for
// `still_for`. Tests may shorten both.
struct ReadPacing {
    std::chrono::milliseconds budget{2000};
    std::chrono::milliseconds still_for{100};
};
void set_read_pacing_for_tests(ReadPacing pacing);

util::json::Ordered to_json(const CaptureLogsSummary& summary);
util::json::Ordered to_json(const CaptureLogsResponse& response);

}  // namespace storage::capture_log
