#include "app/window_activity.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "capture/browser_tab_url.hpp"
#include "domain/browser_statistic_app.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/window_activity_repo.hpp"
#include "util/text.hpp"

namespace app {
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

capture::InputTelemetry collect_input_telemetry(TelemetryPosition& position, platform::InputMonitor& monitor) {
    capture::InputTelemetry t;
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

capture::InputTelemetry collect_input_telemetry(TelemetryPosition& position) {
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
    auto db = connect_quietly();
    if (!db) return;
    const std::string key = window_app_key(app, window_title, services);
    const std::string now = util::time::now_rfc3339(services.clock);
    (void)storage::window_activity_repo::add_input_metrics(
        *db, key, std::string(window_title), now, std::max<std::int64_t>(active_seconds, 0),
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

}  // namespace app
