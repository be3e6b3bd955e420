#include "reporting/report_commands.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "platform/tool_runner.hpp"
#include "settings/app_config.hpp"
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
    if (auto failed = platform::start_without_waiting("open", {link})) return util::make_error(*failed);
    return {};
}

// --- PDF saving ---

namespace {

// Characters that would make the name a path (or cut it short).
bool breaks_a_name(char c) { return c == '/' || c == ':' || c == '\\' || c == '\0'; }

util::Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::make_error(util::fs::os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Creates and writes the first free candidate in `folder`: `name`, then
// "{stem} (1).pdf", "{stem} (2).pdf"... A name that exists in any form (a
// link, even a dangling one, included) is never opened; a failed write
// leaves no partial file behind.
util::Result<std::filesystem::path> write_under_free_name(const std::filesystem::path& folder,
                                                          const std::string& name, std::string_view bytes) {
    const std::string stem = pdf_stem(name);
    std::filesystem::path candidate = folder / name;
    std::uint64_t counter = 0;
    for (;;) {
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err != EEXIST) return util::make_error(util::fs::os_error_text(err));
            candidate = folder / fmt::format("{} ({}).pdf", stem, ++counter);
            continue;
        }
        auto written = write_all(fd, bytes);
        const int close_error = ::close(fd) == 0 ? 0 : errno;
        if (written && close_error != 0) written = util::make_error(util::fs::os_error_text(close_error));
        if (!written) {
            ::unlink(candidate.c_str());
            return util::make_error(written.error());
        }
        return candidate;
    }
}

}  // namespace

std::string pdf_file_name(std::string_view offered) {
    std::string cleaned(offered);
    for (char& c : cleaned) {
        if (breaks_a_name(c)) c = '-';
    }
    cleaned = util::text::trim(cleaned);
    if (cleaned.empty()) return "pellmarsh-report.pdf";
    if (util::text::to_lower(cleaned).ends_with(".pdf")) return cleaned;
    return cleaned + ".pdf";
}

std::string pdf_stem(std::string_view name) {
    while (name.ends_with(".pdf")) name.remove_suffix(4);
    return std::string(name);
}

util::Result<std::string> save_report_pdf(std::string_view file_name, std::string_view base64_data) {
    const std::string name = pdf_file_name(file_name);
    // Decoded before anything touches the disk.
    auto bytes = util::base64::decode(util::text::trim(base64_data));
    if (!bytes) return util::make_error(fmt::format("Invalid PDF data: {}", bytes.error()));
    if (bytes->empty()) return util::make_error("PDF data is empty");

    auto folder = platform::downloads_dir();
    if (!folder) folder = platform::home_dir();
    if (!folder) return util::make_error("Downloads directory not found");
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);  // 0777 under the process's umask
    if (ec) return util::make_error(util::fs::os_error_text(ec.value()));

    auto path = write_under_free_name(*folder, name, *bytes);
    if (!path) return util::make_error(path.error());
    // Shows the file in the file manager; whether that works is not our answer.
    (void)platform::start_without_waiting("open", {"-R", path->string()});
    return util::text::sanitize_utf8(path->native());
}

// --- publishing ---

std::string share_base_url() {
    const char* raw = std::getenv(kShareBaseUrlVariable.data());
    if (raw == nullptr || !util::text::is_valid_utf8(raw)) return PELLMARSH_SHARE_DEFAULT_BASE_URL;
    std::string base = util::text::trim(raw);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.empty() ? std::string(PELLMARSH_SHARE_DEFAULT_BASE_URL) : base;
}

std::string publish_body(const ReportRow& row) {
    using util::json::Value;
    Value activities = Value::array();
    for (const auto& a : reporting::dto::read_activity_shares(row.activities_json).value_or(std::vector<reporting::dto::ActivityShare>{})) {
        Value item = Value::object();
        item["label"] = a.label;
        item["app"] = a.app;
        item["seconds"] = a.seconds;
        item["percent"] = a.percent;
        item["samples"] = a.samples;
        activities.push_back(std::move(item));
    }
    // Untyped values keep their keys sorted, at both levels.
    Value body = Value::object();
    body["reportType"] = row.report_type;
    body["periodStart"] = row.period_start;
    body["periodEnd"] = row.period_end;
    body["goal"] = row.goal;
    body["markdown"] = row.markdown;
    body["activities"] = std::move(activities);
    body["focusSeconds"] = row.focus_seconds;
    body["activeSeconds"] = row.active_seconds;
    body["createdAt"] = row.created_at;
    body["appVersion"] = std::string(settings::app_config::kVersion);
    return util::json::dump_compact(body);
}

util::Result<ReportDto> share_report(std::int64_t report_id, const util::time::Clock& clock,
                                     const ShareOptions& options) {
    ReportRow row;
    {
        auto found = read_row(report_id);  // its connection is closed before the request
        if (!found) return util::make_error(found.error());
        if (!*found) return util::make_error("Report not found");
        row = std::move(**found);
    }
    if (row.share_url) return row_to_dto(std::move(row));

    const std::string base = share_base_url();
    util::http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/api/reports", base);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = publish_body(row);
    if (auto secure = util::http::check_transport_security(request.url, kShareBaseUrlVariable); !secure) {
        return util::make_error(fmt::format("Publish request failed: {}", secure.error()));
    }

    // One limit on the whole exchange, connecting included.
    auto client = util::http::Client::create(
        {.connect_timeout = options.total_timeout, .total_timeout = options.total_timeout});
    if (!client) return util::make_error(client.error());
    auto outcome = client->send(request);

    int status = 0;
    std::string reason;
    std::string text;  // an answer whose body could not be read counts as empty
    if (outcome.ok()) {
        status = outcome.response().status;
        reason = outcome.response().reason;
        text = std::move(outcome.response().text);
    } else if (outcome.failure().stage == util::http::Failure::Stage::Read) {
        status = outcome.failure().status;
        reason = outcome.failure().reason;
    } else {
        return util::make_error(fmt::format("Publish request failed: {}", outcome.failure().description));
    }
    if (status < 200 || status > 299) {
        return util::make_error(fmt::format("Publish failed ({}): {}", util::http::status_text(status, reason), text));
    }

    auto answer = util::json::parse(text, util::json::NegativeZero::Float, util::json::DuplicateKeys::KeepLast);
    if (!answer) return util::make_error("Publish failed: invalid server response");
    const util::json::Value* id = nullptr;
    const util::json::Value* url = nullptr;
    if (answer->is_object()) {
        if (auto it = answer->find("id"); it != answer->end()) id = &*it;
        if (auto it = answer->find("url"); it != answer->end()) url = &*it;
    }
    if (id == nullptr || !id->is_string()) return util::make_error("Publish failed: missing id in server response");
    const std::string share_id = id->get<std::string>();
    const std::string link =
        url != nullptr && url->is_string() ? url->get<std::string>() : fmt::format("{}/report/{}", base, share_id);

    const std::string shared_at = util::time::now_rfc3339(clock);
    auto db = open_report_db();
    if (!db) return util::make_error(db.error());
    if (auto stored = storage::report_repo::set_share(*db, report_id, share_id, link, shared_at); !stored) {
        return util::make_error(stored.error());
    }
    auto updated = storage::report_repo::get_by_id(*db, report_id);
    if (!updated) return util::make_error(updated.error());
    if (!*updated) return util::make_error("Report not found after share");
    return row_to_dto(std::move(**updated));
}

}  // namespace report_commands
