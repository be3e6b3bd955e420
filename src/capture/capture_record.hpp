#pragma once
// Storing one capture that the language model answered: the row of
// "capture_classifications", the shared off-task mark, and the summary
// printed on standard output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/capture_repo.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace capture {

// A verdict member read as the stored row reads it: a text, else nothing; an
// integer that fits a signed 64-bit integer, else nothing.
std::optional<std::string> verdict_text(const util::json::Value& verdict, std::string_view key);
std::optional<std::int64_t> verdict_integer(const util::json::Value& verdict, std::string_view key);

// The row, field by field; `at` is the row's local time.
storage::capture_repo::CaptureClassification build_capture_row(
    std::string_view goal, std::string_view app, std::string_view window_title, std::string_view screen_text,
    std::string_view screenshot_path, const util::json::Value& verdict, std::uint64_t pipeline_ms,
    const util::time::ZonedTime& at);

// The five-line summary (with its leading empty line).
std::string capture_summary(const storage::capture_repo::CaptureClassification& row, std::string_view time_hm,
                            const std::optional<std::string>& db_path);

// Builds and stores the row on a connection of its own, sets `off_task` by
// the unrelated rule (stored or not) and prints the summary. Gives the
// reason the row was not stored (no home folder, the connection, or the
// insert's error, which is also printed as "[Save Error] {}" and handed to
// the corruption check), or nothing when it was stored.
std::optional<std::string> append_record(std::string_view goal, std::string_view app, std::string_view window_title,
                                         std::string_view screen_text, std::string_view screenshot_path,
                                         const util::json::Value& verdict, std::uint64_t pipeline_ms,
                                         const util::Flag& off_task,
                                         const util::time::Clock& clock = util::time::system_clock());

}  // namespace capture
