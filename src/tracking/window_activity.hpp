#pragma once
// The per-window record of what the user did: input snapshots, a second of
// input figures for the window in front, the latest verdict of a captured
// window, the page's list of windows and the recent activity flow that the
// classification prompt shows.
//
// Every write is keyed by the window's application key (a browser counted
// per site, through the active tab's address) and its title, opens its own
// connection and fails silently.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/input_telemetry.hpp"
#include "platform/input_monitor.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace tracking {

// The pointer position of a caller's previous snapshot; absent before the first.
using TelemetryPosition = std::optional<platform::PointerPosition>;

// A snapshot of the input state now: keyboard and mouse idle times (the
// mouse's leaves scrolling out), the pointer movement since `position`
// (0 for the first snapshot; `position` is updated) and whether a button
// went down under 1.2 s ago or is held.
domain::input_telemetry::InputTelemetry collect_input_telemetry(TelemetryPosition& position,
                                                                platform::InputMonitor& monitor);
domain::input_telemetry::InputTelemetry collect_input_telemetry(TelemetryPosition& position);

// What the writes use besides their arguments.
struct WindowActivityServices {
    const util::time::Clock& clock = util::time::system_clock();
    // The active tab's address of a browser window (nothing for other apps).
    std::function<std::optional<std::string>(std::string_view app, std::string_view title)> tab_url;
};

// The application key of a window: "{browser}+{host}" for a browser, the
// app's name otherwise.
std::string window_app_key(std::string_view app, std::string_view window_title,
                           const WindowActivityServices& services = {});

// Adds one second of input figures to the window (each count at least 0);
// its verdict is kept, a new window starts as "unclear".
void update_window_input_metrics(std::string_view app, std::string_view window_title, std::int64_t active_seconds,
                                 std::int64_t inactive_seconds, std::int64_t keyboard_actions,
                                 std::int64_t mouse_actions, const WindowActivityServices& services = {});
// The same for a window whose application key was worked out before (when
// its input was sampled).
void update_window_input_metrics_for_key(std::string_view app_key, std::string_view window_title,
                                         std::int64_t active_seconds, std::int64_t inactive_seconds,
                                         std::int64_t keyboard_actions, std::int64_t mouse_actions,
                                         const util::time::Clock& clock = util::time::system_clock());

// Records the verdict of a capture of the window (trigger "window_change"
// or "interval"); its input counters are kept.
void append_window_activity(std::string_view app, std::string_view window_title, bool window_change,
                            std::string_view status, std::string_view category, std::int64_t relevance_score,
                            std::string_view reason, std::string_view activity_label,
                            const WindowActivityServices& services = {});

// One window as the page lists it.
struct WindowActivityItem {
    std::string timestamp;  // the window's latest time
    std::string app;        // the application key
    std::string window_title;
    std::string trigger_source;
    std::string status;
    std::string category;
    std::int64_t relevance_score = 0;
    std::string reason;
    std::string activity_label;
    std::int64_t active_seconds = 0;
    std::int64_t inactive_seconds = 0;
    std::int64_t keyboard_actions = 0;
    std::int64_t mouse_actions = 0;
    friend bool operator==(const WindowActivityItem&, const WindowActivityItem&) = default;
};

// {"timestamp", "app", "window_title", "trigger_source", "status", "category",
// "relevance_score", "reason", "activity_label", "active_seconds",
// "inactive_seconds", "keyboard_actions", "mouse_actions"}.
util::json::Ordered to_json(const std::vector<WindowActivityItem>& items);

struct WindowActivityQuery {
    std::string period;                     // "weekly", "monthly", else one day
    std::optional<std::int64_t> day_shift;  // days from today; none is 0
    std::optional<std::uint64_t> limit;     // none is 600; clamped to 1 ... 5000
    std::optional<std::string> app_filter;  // an application key; blank is none
    std::optional<bool> unrelated_only;
};

// How many rows a query reads for `limit` items (after clamping): the limit,
// or with unrelated-only eight times it, at most 500 but never below it.
std::int64_t window_activity_rows_to_read(std::int64_t limit, bool unrelated_only);

// The windows last seen in the period that ends `day_shift` days from today:
// with an app filter only that key (trimmed, exact), newest latest time
// first; otherwise all, most recently updated first; with unrelated-only only
// windows whose verdict is unrelated to the goal; at most `limit`. Errors:
// "Home directory not found", a day shift out of range, the database's error
// text (also handed to the corruption check).
util::Result<std::vector<WindowActivityItem>> get_window_activities(
    const WindowActivityQuery& query, const util::time::Clock& clock = util::time::system_clock());

// The labels of the user's recent goal-related windows, oldest first, joined
// with " > "; "" when there are none or on any failure.
std::string recent_activity_flow();

}  // namespace tracking
