#include "storage/report_repo.hpp"

#include <sqlite3.h>

#include "util/sqlite.hpp"

namespace storage::report_repo {
namespace {

constexpr const char* kSelect =
    "SELECT id, report_type, period_start, period_end, goal, markdown, activities_json, focus_seconds, "
    "active_seconds, model, created_at, share_id, share_url, shared_at FROM reports ";

std::vector<ReportRow> read_all(util::sqlite::Statement& st) {
    std::vector<ReportRow> rows;
    while (st.step()) rows.push_back(row_to_report(st));
    return rows;
}

[[noreturn]] void no_rows() { throw util::sqlite::Error("Query returned no rows", SQLITE_DONE, SQLITE_DONE); }

}  // namespace

ReportRow row_to_report(const util::sqlite::Statement& st) {
    return ReportRow{
        .id = st.int64(0),
        .report_type = st.text(1),
        .period_start = st.text(2),
        .period_end = st.text(3),
        .goal = st.text(4),
        .markdown = st.text(5),
        .activities_json = st.text(6),
        .focus_seconds = st.int64(7),
        .active_seconds = st.int64(8),
        .model = st.text(9),
        .created_at = st.text(10),
        .share_id = st.opt_text(11),
        .share_url = st.opt_text(12),
        .shared_at = st.opt_text(13),
    };
}

util::Result<std::int64_t> upsert(util::sqlite::Connection& db, const NewReport& r) {
    return util::capture_errors([&] {
        auto insert = db.prepare(
            "INSERT INTO reports (report_type, period_start, period_end, goal, markdown, activities_json, "
            "focus_seconds, active_seconds, model, created_at, share_id, share_url, shared_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, NULL, NULL) "
            "ON CONFLICT(report_type, period_start) DO UPDATE SET "
            "period_end = excluded.period_end, "
            "goal = excluded.goal, "
            "markdown = excluded.markdown, "
            "activities_json = excluded.activities_json, "
            "focus_seconds = excluded.focus_seconds, "
            "active_seconds = excluded.active_seconds, "
            "model = excluded.model, "
            "created_at = excluded.created_at, "
            "share_id = NULL, share_url = NULL, shared_at = NULL");
        insert.bind_all(r.report_type, r.period_start, r.period_end, r.goal, r.markdown, r.activities_json,
                        r.focus_seconds, r.active_seconds, r.model, r.created_at);
        insert.execute();
        auto select = db.prepare("SELECT id FROM reports WHERE report_type = ?1 AND period_start = ?2");
        select.bind_all(r.report_type, r.period_start);
        if (!select.step()) no_rows();
        return select.int64(0);
    });
}

util::Result<std::vector<ReportRow>> list_all(util::sqlite::Connection& db) {
    return util::capture_errors([&] {
        auto st = db.prepare(std::string(kSelect) + "ORDER BY period_start DESC, report_type ASC");
        return read_all(st);
    });
}

util::Result<std::optional<ReportRow>> get_by_id(util::sqlite::Connection& db, std::int64_t id) {
    return util::capture_errors([&]() -> std::optional<ReportRow> {
        auto st = db.prepare(std::string(kSelect) + "WHERE id = ?1");
        st.bind(1, id);
        if (!st.step()) return std::nullopt;
        return row_to_report(st);
    });
}

util::Result<std::vector<ReportRow>> daily_reports_in_range(util::sqlite::Connection& db, const std::string& start,
                                                            const std::string& end) {
    return util::capture_errors([&] {
        auto st = db.prepare(std::string(kSelect) +
                             "WHERE report_type = ?1 AND period_start >= ?2 AND period_start <= ?3 "
                             "ORDER BY period_start ASC");
        st.bind_all("daily", start, end);
        return read_all(st);
    });
}

util::Status set_share(util::sqlite::Connection& db, std::int64_t id, const std::string& share_id,
                       const std::string& share_url, const std::string& shared_at) {
    return util::capture_errors([&] {
        auto st = db.prepare("UPDATE reports SET share_id = ?2, share_url = ?3, shared_at = ?4 WHERE id = ?1");
        st.bind_all(id, share_id, share_url, shared_at);
        st.execute();
    });
}

}  // namespace storage::report_repo
