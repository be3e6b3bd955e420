#include "capture/capture_record.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "domain/activity_label.hpp"
#include "domain/capture_classification.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace capture {

namespace {
constexpr std::size_t kPreviewChars = 1000;
}

std::optional<std::string> verdict_text(const util::json::Value& verdict, std::string_view key) {
    if (!verdict.is_object()) return std::nullopt;
    auto it = verdict.find(key);
    if (it == verdict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> verdict_integer(const util::json::Value& verdict, std::string_view key) {
    if (!verdict.is_object()) return std::nullopt;
    auto it = verdict.find(key);
    if (it == verdict.end()) return std::nullopt;
    auto n = util::json::read_i64(*it);
    if (!n) return std::nullopt;
    return *n;
}

storage::capture_repo::CaptureClassification build_capture_row(
    std::string_view goal, std::string_view app, std::string_view window_title, std::string_view screen_text,
    std::string_view screenshot_path, const util::json::Value& verdict, std::uint64_t pipeline_ms,
    const util::time::ZonedTime& at) {
    storage::capture_repo::CaptureClassification row;
    row.timestamp = util::time::to_rfc3339_exact(at);
    row.goal = goal;
    row.app = app;
    row.window_title = window_title;
    row.ocr_preview = util::text::truncate_utf8(screen_text, kPreviewChars);
    row.ocr_char_count = static_cast<std::int64_t>(screen_text.size());
    row.screenshot_path = screenshot_path;
    row.relevance_score = verdict_integer(verdict, "relevance_score").value_or(0);
    row.llm_category = verdict_text(verdict, "category").value_or("unclear");
    row.llm_reason = verdict_text(verdict, "reason").value_or("");
    row.llm_raw_json = util::json::dump_compact(verdict);
    row.pipeline_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(pipeline_ms, INT64_MAX));
    row.human_signal = verdict_text(verdict, "human_signal").value_or("unclear");
    row.human_confidence = verdict_integer(verdict, "human_confidence").value_or(0);
    row.activity_label =
        domain::activity_label::normalize_short_activity_label(verdict_text(verdict, "activity_label").value_or(""), app, window_title);
    return row;
}

std::string capture_summary(const storage::capture_repo::CaptureClassification& row, std::string_view time_hm,
                            const std::optional<std::string>& db_path) {
    const std::string saved = db_path ? "Some(" + util::text::debug_quote(*db_path) + ")" : std::string("None");
    return fmt::format(
        "\n[{}] Goal: {}\n        App: {}\n        OCR: {} chars\n        LLM: {} (relevance: {}) \u2014 \"{}\"\n"
        "        Saved \u2192 {}\n",
        time_hm, row.goal, row.app, row.ocr_char_count, row.llm_category, row.relevance_score, row.llm_reason, saved);
}

std::optional<std::string> append_record(std::string_view goal, std::string_view app, std::string_view window_title,
                                         std::string_view screen_text, std::string_view screenshot_path,
                                         const util::json::Value& verdict, std::uint64_t pipeline_ms,
                                         const util::Flag& off_task, const util::time::Clock& clock) {
    const auto now = util::time::now_local(clock);
    const auto row = build_capture_row(goal, app, window_title, screen_text, screenshot_path, verdict, pipeline_ms, now);
    const auto path = storage::db_path();

    std::optional<std::string> not_stored;
    if (!path) {
        not_stored = "Home directory not found";
    } else {
        try {
            auto db = storage::db_health::open_connection(*path);
            auto inserted = storage::capture_repo::insert(db, row);
            if (!inserted) {
                not_stored = inserted.error();
                fmt::print(stderr, "[Save Error] {}\n", *not_stored);
                std::fflush(stderr);
                storage::db_health::handle_possible_corruption(*path, *not_stored, "capture_repo::insert");
            }
        } catch (const util::sqlite::Error& e) {
            // The connection could not be opened: nothing printed.
            not_stored = e.what();
        }
    }

    off_task->store(domain::capture_classification::is_unrelated(row.llm_category, row.relevance_score));

    const auto summary =
        capture_summary(row, util::time::format(now, "%H:%M"), path ? std::optional(path->string()) : std::nullopt);
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    std::fflush(stdout);
    return not_stored;
}

}  // namespace capture
