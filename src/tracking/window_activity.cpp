#include "tracking/window_activity.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "capture/browser_tab_url.hpp"
#include "domain/browser_statistic_app.hpp"
#include "domain/capture_classification.hpp"
#include "domain/periods.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/window_activity_repo.hpp"
#include "util/text.hpp"

namespace tracking {
namespace {

using platform::InputEvent;

// The database, or nothing (no home folder, no connection): the writes and
// the activity flow then do nothing.
std::optional<util::sqlite::Connection> connect_quietly() {
    const auto db = storage::db_path();
    if (!db) return std::nullopt;
    try {
        return storage::db_health::open_connection(*db);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

domain::input_telemetry::InputTelemetry collect_input_telemetry(TelemetryPosition& position,
                                                                platform::InputMonitor& monitor) {
    domain::input_telemetry::InputTelemetry t;
    const platform::PointerPosition now = monitor.pointer_position();
    if (position) {
        t.mouse_dx = now.x - position->x;
        t.mouse_dy = now.y - position->y;
        t.mouse_distance = std::sqrt(t.mouse_dx * t.mouse_dx + t.mouse_dy * t.mouse_dy);
    }
    position = now;
    t.keyboard_idle_secs = monitor.seconds_since_last(InputEvent::key_down);
    const double left = monitor.seconds_since_last(InputEvent::left_mouse_down);
    const double right = monitor.seconds_since_last(InputEvent::right_mouse_down);
    t.mouse_idle_secs = std::min({monitor.seconds_since_last(InputEvent::mouse_moved), left, right});
    t.click_activity = std::min(left, right) < 1.2 || monitor.button_down(platform::MouseButton::left) ||
                       monitor.button_down(platform::MouseButton::right);
    return t;
}

domain::input_telemetry::InputTelemetry collect_input_telemetry(TelemetryPosition& position) {
    return collect_input_telemetry(position, *platform::system_input_monitor());
}

std::string window_app_key(std::string_view app, std::string_view window_title,
                           const WindowActivityServices& services) {
    const auto url = services.tab_url ? services.tab_url(app, window_title)
                                      : capture::macos_active_browser_tab_url(app, window_title);
    return domain::browser_statistic_app::statistic_app_key(app, window_title, url);
}

void update_window_input_metrics(std::string_view app, std::string_view window_title, std::int64_t active_seconds,
                                 std::int64_t inactive_seconds, std::int64_t keyboard_actions,
                                 std::int64_t mouse_actions, const WindowActivityServices& services) {
    if (!storage::db_path()) return;
    update_window_input_metrics_for_key(window_app_key(app, window_title, services), window_title, active_seconds,
                                        inactive_seconds, keyboard_actions, mouse_actions, services.clock);
}

void update_window_input_metrics_for_key(std::string_view app_key, std::string_view window_title,
                                         std::int64_t active_seconds, std::int64_t inactive_seconds,
                                         std::int64_t keyboard_actions, std::int64_t mouse_actions,
                                         const util::time::Clock& clock) {
    auto db = connect_quietly();
    if (!db) return;
    const std::string now = util::time::now_rfc3339(clock);
    (void)storage::window_activity_repo::add_input_metrics(
        *db, std::string(app_key), std::string(window_title), now, std::max<std::int64_t>(active_seconds, 0),
        std::max<std::int64_t>(inactive_seconds, 0), std::max<std::int64_t>(keyboard_actions, 0),
        std::max<std::int64_t>(mouse_actions, 0), now);
}

void append_window_activity(std::string_view app, std::string_view window_title, bool window_change,
                            std::string_view status, std::string_view category, std::int64_t relevance_score,
                            std::string_view reason, std::string_view activity_label,
                            const WindowActivityServices& services) {
    auto db = connect_quietly();
    if (!db) return;
    const std::string key = window_app_key(app, window_title, services);
    const std::string now = util::time::now_rfc3339(services.clock);
    (void)storage::window_activity_repo::upsert_verdict(
        *db, key, std::string(window_title), now, window_change ? "window_change" : "interval", std::string(status),
        std::string(category), relevance_score, std::string(reason), std::string(activity_label), now);
}

util::json::Ordered to_json(const std::vector<WindowActivityItem>& items) {
    util::json::Ordered a = util::json::Ordered::array();
    for (const auto& item : items) {
        util::json::Ordered o = util::json::Ordered::object();
        o["timestamp"] = item.timestamp;
        o["app"] = item.app;
        o["window_title"] = item.window_title;
        o["trigger_source"] = item.trigger_source;
        o["status"] = item.status;
        o["category"] = item.category;
        o["relevance_score"] = item.relevance_score;
        o["reason"] = item.reason;
        o["activity_label"] = item.activity_label;
        o["active_seconds"] = item.active_seconds;
        o["inactive_seconds"] = item.inactive_seconds;
        o["keyboard_actions"] = item.keyboard_actions;
        o["mouse_actions"] = item.mouse_actions;
        a.push_back(std::move(o));
    }
    return a;
}

std::int64_t window_activity_rows_to_read(std::int64_t limit, bool unrelated_only) {
    if (!unrelated_only) return limit;
    return std::max(limit, std::min<std::int64_t>(limit * 8, 500));
}

util::Result<std::vector<WindowActivityItem>> get_window_activities(const WindowActivityQuery& query,
                                                                    const util::time::Clock& clock) {
    namespace periods = domain::periods;
    namespace repo = storage::window_activity_repo;
    const util::time::ZonedTime now = util::time::now_local(clock);
    auto day = periods::shifted_day(now.date(), query.day_shift);
    if (!day) return util::make_error(day.error());
    const auto db = storage::db_path();
    if (!db) return util::make_error("Home directory not found");

    auto result = util::capture_errors([&] {
        auto conn = storage::db_health::open_connection(*db);
        const auto bounds = periods::to_texts(util::or_throw(periods::period_range(query.period, *day, now)));

        // The limit is clamped before it is multiplied.
        const auto limit = static_cast<std::int64_t>(std::clamp<std::uint64_t>(query.limit.value_or(600), 1, 5000));
        const bool unrelated_only = query.unrelated_only.value_or(false);
        const std::int64_t to_read = window_activity_rows_to_read(limit, unrelated_only);
        const std::string filter = query.app_filter ? util::text::trim(*query.app_filter) : std::string();
        auto rows = util::or_throw(filter.empty()
                                       ? repo::query_range(conn, bounds.start, bounds.end, to_read)
                                       : repo::query_range_for_app(conn, bounds.start, bounds.end, filter, to_read));

        std::vector<WindowActivityItem> items;
        for (auto& r : rows) {
            if (static_cast<std::int64_t>(items.size()) >= limit) break;
            if (unrelated_only && !domain::capture_classification::is_unrelated(r.llm_category, r.relevance_score)) {
                continue;
            }
            items.push_back({std::move(r.latest_timestamp), std::move(r.app), std::move(r.window_title),
                             std::move(r.trigger_source), std::move(r.status), std::move(r.llm_category),
                             r.relevance_score, std::move(r.llm_reason), std::move(r.activity_label),
                             r.active_seconds, r.inactive_seconds, r.keyboard_actions, r.mouse_actions});
        }
        return items;
    });
    if (!result) storage::db_health::handle_possible_corruption(*db, result.error(), "get_window_activities");
    return result;
}

std::string recent_activity_flow() {
    auto db = connect_quietly();
    if (!db) return "";
    auto labels = storage::window_activity_repo::query_recent_activity_labels_for_llm(*db, 6);
    if (!labels) return "";
    std::vector<std::string> kept;
    for (const auto& label : *labels) {
        if (!util::text::is_blank(label)) kept.push_back(label);
    }
    std::string flow;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!flow.empty()) flow += " > ";
        flow += *it;
    }
    return flow;
}

}  // namespace tracking
