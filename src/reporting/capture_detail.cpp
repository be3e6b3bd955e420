#include "reporting/capture_detail.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace reporting::capture_detail {
namespace {

using util::time::ZonedTime;

// Whole milliseconds between two instants, truncated toward zero.
std::int64_t distance_ms(util::time::Instant a, util::time::Instant b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(a > b ? a - b : b - a).count();
}

util::time::Instant time_or_now(const std::string& text, const util::time::Clock& clock) {
    auto parsed = util::time::parse_rfc3339(text);
    return parsed ? parsed->instant : clock.now();
}

}  // namespace

util::json::Ordered to_json(const ActivityCaptureDetail& detail) {
    util::json::Ordered out = util::json::Ordered::object();
    out["screenshot_path"] = detail.screenshot_path;
    out["llm_output"] = detail.llm_output;
    return out;
}

std::optional<storage::capture_log::CaptureLogEntry> matching_log_entry(
    const std::vector<storage::capture_log::CaptureLogEntry>& newest_first, const std::string& screenshot_path,
    const std::string& app, const ZonedTime& target) {
    if (screenshot_path.empty() && app.empty()) return std::nullopt;
    // The application alone names no capture: only its entries as near the
    // time as the captures looked for can be this capture's.
    const std::int64_t app_reach_ms = std::chrono::milliseconds(kCaptureWindow).count();
    const storage::capture_log::CaptureLogEntry* best = nullptr;
    std::int64_t best_distance = 0;
    for (const auto& entry : newest_first) {
        if (entry.status != "success") continue;
        if (!screenshot_path.empty() ? entry.screenshot_path != screenshot_path : entry.app != app) continue;
        auto parsed = util::time::parse_rfc3339(entry.timestamp);
        const std::int64_t d = parsed ? distance_ms(parsed->instant, target.instant)
                                      : std::numeric_limits<std::int64_t>::max();
        if (screenshot_path.empty() && d > app_reach_ms) continue;
        if (!best || d < best_distance) {
            best = &entry;
            best_distance = d;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::string llm_output(const std::optional<storage::capture_log::CaptureLogEntry>& logged,
                       const std::string& stored_verdict) {
    if (logged && !util::text::is_blank(logged->llm_output_raw)) return logged->llm_output_raw;
    std::string trimmed = util::text::trim(stored_verdict);
    if (trimmed.empty()) return trimmed;
    auto parsed = util::json::parse(trimmed);
    return parsed ? util::json::dump_pretty(*parsed) : trimmed;
}

util::Result<std::optional<ActivityCaptureDetail>> get_activity_capture_detail(const std::string& timestamp,
                                                                               const std::string& app,
                                                                               const std::string& window_title,
                                                                               const util::time::Clock& clock) {
    auto path = storage::db_path();
    if (!path) return util::make_error("Home directory not found");
    auto db = util::capture_errors([&] { return storage::db_health::open_connection(*path); });
    if (!db) return util::make_error(db.error());

    const ZonedTime target = util::time::to_local(time_or_now(timestamp, clock));
    const auto window = kCaptureWindow;
    auto rows = storage::capture_repo::title_captures_between(
        *db, window_title, util::time::to_rfc3339_exact(util::time::to_local(target.instant - window)),
        util::time::to_rfc3339_exact(util::time::to_local(target.instant + window)));
    if (!rows) return util::make_error(rows.error());

    std::optional<storage::capture_repo::ActivityCaptureMatch> match;
    std::int64_t best_distance = 0;
    for (auto& row : *rows) {
        const std::int64_t d = distance_ms(time_or_now(row.timestamp, clock), target.instant);
        if (!match || d < best_distance) {
            best_distance = d;
            match = std::move(row);
        }
    }
    if (!match) {
        auto latest = storage::capture_repo::latest_title_capture_until(*db, window_title, timestamp);
        if (!latest) return util::make_error(latest.error());
        if (!*latest) return std::optional<ActivityCaptureDetail>{};
        match = std::move(**latest);
    }

    std::optional<storage::capture_log::CaptureLogEntry> logged;
    if (!match->screenshot_path.empty() || !app.empty()) {
        logged = matching_log_entry(storage::capture_log::read_capture_logs(1000), match->screenshot_path, app,
                                    target);
    }
    return std::optional<ActivityCaptureDetail>{
        ActivityCaptureDetail{match->screenshot_path, llm_output(logged, match->llm_raw_json)}};
}

}  // namespace reporting::capture_detail
