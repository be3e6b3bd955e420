#pragma once
// The stored captures as the dashboard and the tray read them.
//
// Rows are streamed: each one is handed to a visitor as SQLite steps it, and
// the visitor may stop the walk, so a caller that needs only the newest few
// never reads (or holds) the rest.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/time.hpp"

namespace util::sqlite {
class Connection;
}

namespace reporting {

// One stored capture; all fields owned.
struct CaptureReadRow {
    util::time::ZonedTime timestamp;  // the stored time in the local zone
    std::string goal;
    std::string app;
    std::string window_title;
    std::string ocr_preview;
    std::string screenshot_path;
    std::int64_t relevance_score = 0;
    std::string llm_category;
    std::string llm_reason;
    std::string activity_label;
    std::string human_signal;
    std::int64_t human_confidence = 0;
    friend bool operator==(const CaptureReadRow&, const CaptureReadRow&) = default;
};

enum class Walk { Continue, Stop };

using CaptureRowVisitor = std::function<Walk(CaptureReadRow&&)>;

// Hands every capture with start <= timestamp < end (stored text compared as
// text) to `visit`, newest first (stored text descending), until the visitor
// answers Stop. The stored timestamp is converted to the local zone; one that
// does not read as RFC 3339 becomes the current time of `clock`. Every other
// column is read strictly: a NULL or a value of another type fails the call
// with SQLite's column-type error. A row after the visitor stopped is never
// read. Errors are SQLite's texts.
util::Status read_capture_rows(util::sqlite::Connection& db, const std::string& start, const std::string& end,
                               const CaptureRowVisitor& visit,
                               const util::time::Clock& clock = util::time::system_clock());

// All of them, newest first.
util::Result<std::vector<CaptureReadRow>> read_capture_rows(
    util::sqlite::Connection& db, const std::string& start, const std::string& end,
    const util::time::Clock& clock = util::time::system_clock());

}  // namespace reporting
