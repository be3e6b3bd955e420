#include "reporting/report_commands.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "capture/tool_runner.hpp"
#include "platform/paths.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/schema.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace report_commands {
namespace {

using storage::report_repo::ReportRow;

constexpr std::string_view kShareBaseUrlVariable = "PELLMARSH_SHARE_BASE_URL";

util::Result<std::optional<ReportRow>> read_row(std::int64_t id) {
    auto db = open_report_db();
    if (!db) return util::make_error(db.error());
    return storage::report_repo::get_by_id(*db, id);
}

}  // namespace

util::json::Ordered to_json(const ReportDto& r) {
    auto optional_text = [](const std::optional<std::string>& v) {
        return v ? util::json::Ordered(*v) : util::json::Ordered(nullptr);
    };
    util::json::Ordered out = util::json::Ordered::object();
    out["id"] = r.id;
    out["report_type"] = r.report_type;
    out["period_start"] = r.period_start;
    out["period_end"] = r.period_end;
    out["goal"] = r.goal;
    out["markdown"] = r.markdown;
    out["activities"] = reporting::dto::to_json(r.activities);
    out["focus_seconds"] = r.focus_seconds;
    out["active_seconds"] = r.active_seconds;
    out["model"] = r.model;
    out["created_at"] = r.created_at;
    out["share_id"] = optional_text(r.share_id);
    out["share_url"] = optional_text(r.share_url);
    out["shared_at"] = optional_text(r.shared_at);
    return out;
}

ReportDto row_to_dto(ReportRow row) {
    return ReportDto{
        .id = row.id,
        .report_type = std::move(row.report_type),
        .period_start = std::move(row.period_start),
        .period_end = std::move(row.period_end),
        .goal = std::move(row.goal),
        .markdown = std::move(row.markdown),
        .activities = reporting::dto::read_activity_shares(row.activities_json).value_or(std::vector<reporting::dto::ActivityShare>{}),
        .focus_seconds = row.focus_seconds,
        .active_seconds = row.active_seconds,
        .model = std::move(row.model),
        .created_at = std::move(row.created_at),
        .share_id = std::move(row.share_id),
        .share_url = std::move(row.share_url),
        .shared_at = std::move(row.shared_at),
    };
}

util::Result<util::sqlite::Connection> open_report_db() {
    auto path = storage::db_path();
    if (!path) return util::make_error("Home directory not found");
    auto db = util::capture_errors([&] { return storage::db_health::open_connection(*path); });
    if (!db) return util::make_error(db.error());
    if (auto created = storage::schema::create_reports(*db); !created) return util::make_error(created.error());
    return std::move(db).value();
}

util::Result<ReportDto> store_report(storage::report_repo::NewReport report) {
    auto db = open_report_db();
    if (!db) return util::make_error(db.error());
    auto id = storage::report_repo::upsert(*db, report);
    if (!id) return util::make_error(id.error());
    auto row = storage::report_repo::get_by_id(*db, *id);
    if (!row) return util::make_error(row.error());
    if (!*row) return util::make_error("Report not found after save");
    return row_to_dto(std::move(**row));
}

util::Result<ReportDto> get_report(std::int64_t report_id) {
    auto row = read_row(report_id);
    if (!row) return util::make_error(row.error());
    if (!*row) return util::make_error("Report not found");
    return row_to_dto(std::move(**row));
}

util::Result<std::vector<ReportDto>> list_reports() {
    auto db = open_report_db();
    if (!db) return util::make_error(db.error());
    auto rows = storage::report_repo::list_all(*db);
    if (!rows) return util::make_error(rows.error());
    std::vector<ReportDto> out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.push_back(row_to_dto(std::move(row)));
    return out;
}

util::Status delete_report(std::int64_t report_id) {
    auto db = open_report_db();
    if (!db) return util::make_error(db.error());
    return util::capture_errors([&] {
        auto st = db->prepare("DELETE FROM reports WHERE id = ?1");
        st.bind(1, report_id);
        st.execute();
    });
}

util::Status open_share_url(std::string_view url) {
    const std::string link = util::text::trim(url);
    if (!link.starts_with("https://") && !link.starts_with("http://")) return util::make_error("Invalid URL");
    if (auto failed = capture::start_without_waiting("open", {link})) return util::make_error(*failed);
    return {};
}

}  // namespace report_commands
