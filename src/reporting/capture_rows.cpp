#include "reporting/capture_rows.hpp"

#include "storage/capture_repo.hpp"
#include "util/sqlite.hpp"

namespace reporting {

util::Status read_capture_rows(util::sqlite::Connection& db, const std::string& start, const std::string& end,
                               const CaptureRowVisitor& visit, const util::time::Clock& clock) {
    return util::capture_errors([&] {
        auto st = db.prepare(
            "SELECT timestamp, goal, app, window_title, ocr_preview, screenshot_path, relevance_score, llm_category, "
            "llm_reason, activity_label, human_signal, human_confidence FROM capture_classifications "
            "WHERE timestamp >= ?1 AND timestamp < ?2 ORDER BY timestamp DESC");
        st.bind_all(start, end);
        while (st.step()) {
            CaptureReadRow row{
                .timestamp = storage::capture_repo::read_stored_time(st, 0, clock),
                .goal = st.text(1),
                .app = st.text(2),
                .window_title = st.text(3),
                .ocr_preview = st.text(4),
                .screenshot_path = st.text(5),
                .relevance_score = st.int64(6),
                .llm_category = st.text(7),
                .llm_reason = st.text(8),
                .activity_label = st.text(9),
                .human_signal = st.text(10),
                .human_confidence = st.int64(11),
            };
            if (visit(std::move(row)) == Walk::Stop) break;
        }
    });
}

util::Result<std::vector<CaptureReadRow>> read_capture_rows(util::sqlite::Connection& db, const std::string& start,
                                                            const std::string& end, const util::time::Clock& clock) {
    std::vector<CaptureReadRow> rows;
    auto read = read_capture_rows(
        db, start, end,
        [&rows](CaptureReadRow&& row) {
            rows.push_back(std::move(row));
            return Walk::Continue;
        },
        clock);
    if (!read) return util::make_error(read.error());
    return rows;
}

}  // namespace reporting
