#pragma once
// Import of the records kept before the database existed: one JSON array in
// "tarnwick_log.json" in the home folder. They are brought into an empty
// `capture_classifications` table, all in one transaction; the file itself is
// only read, never changed, moved or deleted.
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace storage {

// Imports the legacy file when `capture_classifications` is empty. An absent,
// unreadable or malformed file, or an empty array, imports nothing silently.
// A database failure gives its text and leaves the table as it was.
util::Status migrate_legacy_json_if_needed(util::sqlite::Connection& db);

// One legacy record as the fifteen column values of its row, from
// `timestamp` to `activity_label`.
struct LegacyRow {
    std::string timestamp, goal, app, window_title, ocr_preview;
    std::int64_t ocr_char_count = 0;
    std::string screenshot_path;
    std::int64_t relevance_score = 0;
    std::string llm_category, llm_reason, llm_raw_json;
    std::int64_t pipeline_ms = 0;
    std::string human_signal;
    std::int64_t human_confidence = 0;
    std::string activity_label;
};

// The row of one array element (any JSON value; what is missing or of
// another kind takes its default).
LegacyRow legacy_row(const util::json::Value& element);

}  // namespace storage
