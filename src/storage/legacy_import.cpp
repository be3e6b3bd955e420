#include "storage/legacy_import.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "storage/performance_summary_repo.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace storage {
namespace {

using util::json::Value;

const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_or(const Value* v, std::string fallback) {
    return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// A JSON integer (no fraction, no exponent) that fits a signed 64-bit integer.
std::optional<std::int64_t> integer(const Value* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

constexpr const char* kInsert =
    "INSERT INTO capture_classifications (timestamp, goal, app, window_title, ocr_preview, ocr_char_count, "
    "screenshot_path, relevance_score, llm_category, llm_reason, llm_raw_json, pipeline_ms, human_signal, "
    "human_confidence, activity_label) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

}  // namespace

LegacyRow legacy_row(const Value& element) {
    const Value* llm = member(element, "llm");
    LegacyRow row;
    row.timestamp = text_or(member(element, "timestamp"), "");
    row.goal = text_or(member(element, "goal"), "");
    row.app = text_or(member(element, "app"), "");
    row.window_title = text_or(member(element, "window_title"), "");
    row.ocr_preview = text_or(member(element, "ocr_preview"), "");
    row.ocr_char_count = integer(member(element, "ocr_char_count")).value_or(0);
    row.screenshot_path = text_or(member(element, "screenshot_path"), "");
    auto score = integer(member(element, "relevance_score"));
    if (!score && llm) score = integer(member(*llm, "relevance_score"));
    if (!score && llm) score = integer(member(*llm, "score"));
    row.relevance_score = score.value_or(0);
    row.llm_category = llm ? text_or(member(*llm, "category"), "unclear") : "unclear";
    row.llm_reason = llm ? text_or(member(*llm, "reason"), "") : "";
    row.llm_raw_json = llm ? util::json::dump_compact(*llm) : "null";
    row.pipeline_ms = integer(member(element, "pipeline_ms")).value_or(0);
    row.human_signal = llm ? text_or(member(*llm, "human_signal"), "unclear") : "unclear";
    row.human_confidence = llm ? integer(member(*llm, "human_confidence")).value_or(0) : 0;
    row.activity_label = llm ? text_or(member(*llm, "activity_label"), "") : "";
    return row;
}

util::Status migrate_legacy_json_if_needed(util::sqlite::Connection& db) {
    try {
        auto count = db.prepare("SELECT COUNT(*) FROM capture_classifications");
        count.step();
        if (count.int64(0) >= 1) return {};
    } catch (const util::sqlite::Error& e) {
        return util::Error{e.what()};
    }

    auto home = platform::home_dir();
    if (!home) return util::Error{"Home directory not found"};
    const auto file = *home / "tarnwick_log.json";
    auto text = util::fs::read_file(file);
    if (!text || !util::text::is_valid_utf8(*text) || util::json::starts_with_bom(*text)) return {};
    // An untyped read, as the old program wrote it: a key given twice keeps
    // its last value, and "-0" is the integer 0.
    auto parsed = util::json::parse(*text, util::json::NegativeZero::Integer, util::json::DuplicateKeys::KeepLast);
    if (!parsed || !parsed->is_array() || parsed->empty()) return {};
    const Value records = std::move(parsed).value();

    try {
        db.exec("BEGIN DEFERRED");
    } catch (const util::sqlite::Error& e) {
        return util::Error{e.what()};
    }
    try {
        {
            std::vector<std::string> timestamps;
            auto insert = db.prepare(kInsert);
            for (const Value& element : records) {
                LegacyRow r = legacy_row(element);
                timestamps.push_back(r.timestamp);
                insert.reset();
                insert
                    .bind_all(r.timestamp, r.goal, r.app, r.window_title, r.ocr_preview, r.ocr_char_count,
                              r.screenshot_path, r.relevance_score, r.llm_category, r.llm_reason, r.llm_raw_json,
                              r.pipeline_ms, r.human_signal, r.human_confidence, r.activity_label)
                    .execute();
            }
            // Summaries stored for the days these records fall on no longer
            // hold; they go with the import, in its transaction.
            const std::vector<std::string_view> texts(timestamps.begin(), timestamps.end());
            const auto touched = performance_summary_repo::days_touched_by(texts, util::time::now_local().date());
            util::or_throw(performance_summary_repo::drop_stale_summaries(db, touched));
        }
        db.exec("COMMIT");
    } catch (const std::exception& e) {
        try {
            db.exec("ROLLBACK");
        } catch (const util::sqlite::Error&) {
            // A failed commit may already have ended the transaction.
        }
        return util::Error{e.what()};
    }
    fmt::print("[DB] Imported {} legacy records from {}\n", records.size(), util::text::debug_quote(file.string()));
    std::fflush(stdout);
    return {};
}

}  // namespace storage
