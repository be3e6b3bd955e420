#include "storage/window_activity_repo.hpp"

#include <algorithm>

#include "domain/capture_classification.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace storage::window_activity_repo {
namespace {

constexpr std::int64_t kMaxLabels = 120;

constexpr const char* kColumns =
    "SELECT app, window_title, latest_timestamp, trigger_source, status, llm_category, relevance_score, "
    "llm_reason, activity_label, active_seconds, inactive_seconds, keyboard_actions, mouse_actions, updated_at "
    "FROM window_activity_state ";

std::vector<WindowActivityRow> read_rows(util::sqlite::Statement& st) {
    std::vector<WindowActivityRow> rows;
    while (st.step()) {
        rows.push_back(WindowActivityRow{
            .app = st.text(0),
            .window_title = st.text(1),
            .latest_timestamp = st.text(2),
            .trigger_source = st.text(3),
            .status = st.text(4),
            .llm_category = st.text(5),
            .relevance_score = st.int64(6),
            .llm_reason = st.text(7),
            .activity_label = st.text(8),
            .active_seconds = st.int64(9),
            .inactive_seconds = st.int64(10),
            .keyboard_actions = st.int64(11),
            .mouse_actions = st.int64(12),
            .updated_at = st.text(13),
        });
    }
    return rows;
}

}  // namespace

util::Status upsert_verdict(util::sqlite::Connection& db, const std::string& app, const std::string& window_title,
                            const std::string& latest_timestamp, const std::string& trigger_source,
                            const std::string& status, const std::string& llm_category, std::int64_t relevance_score,
                            const std::string& llm_reason, const std::string& activity_label,
                            const std::string& updated_at) {
    return util::capture_errors([&] {
        auto st = db.prepare(
            "INSERT INTO window_activity_state (app, window_title, latest_timestamp, trigger_source, status, "
            "llm_category, relevance_score, llm_reason, activity_label, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
            "ON CONFLICT(app, window_title) DO UPDATE SET "
            "latest_timestamp = excluded.latest_timestamp, "
            "trigger_source = excluded.trigger_source, "
            "status = excluded.status, "
            "llm_category = excluded.llm_category, "
            "relevance_score = excluded.relevance_score, "
            "llm_reason = excluded.llm_reason, "
            "activity_label = excluded.activity_label, "
            "updated_at = excluded.updated_at");
        st.bind_all(app, window_title, latest_timestamp, trigger_source, status, llm_category, relevance_score,
                    llm_reason, activity_label, updated_at);
        st.execute();
    });
}

util::Status add_input_metrics(util::sqlite::Connection& db, const std::string& app, const std::string& window_title,
                               const std::string& latest_timestamp, std::int64_t active_seconds,
                               std::int64_t inactive_seconds, std::int64_t keyboard_actions,
                               std::int64_t mouse_actions, const std::string& updated_at) {
    return util::capture_errors([&] {
        auto st = db.prepare(
            "INSERT INTO window_activity_state (app, window_title, latest_timestamp, active_seconds, "
            "inactive_seconds, keyboard_actions, mouse_actions, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
            "ON CONFLICT(app, window_title) DO UPDATE SET "
            "latest_timestamp = excluded.latest_timestamp, "
            "active_seconds = window_activity_state.active_seconds + excluded.active_seconds, "
            "inactive_seconds = window_activity_state.inactive_seconds + excluded.inactive_seconds, "
            "keyboard_actions = window_activity_state.keyboard_actions + excluded.keyboard_actions, "
            "mouse_actions = window_activity_state.mouse_actions + excluded.mouse_actions, "
            "updated_at = excluded.updated_at");
        auto non_negative = [](std::int64_t v) { return std::max<std::int64_t>(v, 0); };
        st.bind_all(app, window_title, latest_timestamp, non_negative(active_seconds), non_negative(inactive_seconds),
                    non_negative(keyboard_actions), non_negative(mouse_actions), updated_at);
        st.execute();
    });
}

util::Result<std::vector<WindowActivityRow>> query_range(util::sqlite::Connection& db, const std::string& start,
                                                         const std::string& end, std::int64_t limit) {
    return util::capture_errors([&] {
        auto st = db.prepare(std::string(kColumns) +
                             "WHERE latest_timestamp >= ?1 AND latest_timestamp < ?2 "
                             "ORDER BY updated_at DESC LIMIT ?3");
        st.bind_all(start, end, limit);
        return read_rows(st);
    });
}

util::Result<std::vector<WindowActivityRow>> query_range_for_app(util::sqlite::Connection& db,
                                                                 const std::string& start, const std::string& end,
                                                                 const std::string& app, std::int64_t limit) {
    return util::capture_errors([&] {
        auto st = db.prepare(std::string(kColumns) +
                             "WHERE latest_timestamp >= ?1 AND latest_timestamp < ?2 AND app = ?4 "
                             "ORDER BY latest_timestamp DESC LIMIT ?3");
        st.bind_all(start, end, limit, app);
        return read_rows(st);
    });
}

util::Result<std::vector<std::string>> query_recent_activity_labels_for_llm(util::sqlite::Connection& db,
                                                                            std::int64_t limit) {
    return util::capture_errors([&] {
        const std::int64_t wanted = std::clamp<std::int64_t>(limit, 0, kMaxLabels);
        const std::int64_t rows_to_read = std::clamp<std::int64_t>(wanted * 12, wanted, kMaxLabels);
        std::vector<std::string> labels;
        auto st = db.prepare(
            "SELECT app, window_title, activity_label, llm_category, relevance_score FROM window_activity_state "
            "ORDER BY updated_at DESC LIMIT ?1");
        st.bind(1, rows_to_read);
        while (st.step()) {
            std::string app = st.text(0);
            std::string title = st.text(1);
            std::string label = st.text(2);
            std::string category = st.text(3);
            std::int64_t score = st.int64(4);
            if (domain::capture_classification::is_unrelated(category, score)) continue;
            label = util::text::trim(label);
            if (label.empty()) label = util::text::trim(app + ": " + title);
            labels.push_back(std::move(label));
            if (static_cast<std::int64_t>(labels.size()) == wanted) break;
        }
        return labels;
    });
}

}  // namespace storage::window_activity_repo

