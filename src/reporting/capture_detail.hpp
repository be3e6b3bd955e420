#pragma once
// The evidence behind one row of the dashboard's activity lists: the stored
// capture of that window title nearest the row's time, its screenshot path,
// and what the language model answered about it (from the capture log when it
// logged the answer, else the stored verdict).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "storage/capture_log.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace reporting::capture_detail {

// Written with exactly these two keys in this order.
struct ActivityCaptureDetail {
    std::string screenshot_path;
    std::string llm_output;
    friend bool operator==(const ActivityCaptureDetail&, const ActivityCaptureDetail&) = default;
};

util::json::Ordered to_json(const ActivityCaptureDetail& detail);

// How far either side of the requested time a capture is looked for.
inline constexpr std::chrono::seconds kCaptureWindow{120};

// The capture-log entry that answered the capture: among the "success"
// entries with the screenshot path (or, without one, of the app and at most
// kCaptureWindow from `target`), the one nearest `target` in whole
// milliseconds; an entry whose time does not read is farthest; on a tie the
// earlier entry of the list (the newer) wins. None when the path and the app
// are both empty or nothing qualifies.
std::optional<storage::capture_log::CaptureLogEntry> matching_log_entry(
    const std::vector<storage::capture_log::CaptureLogEntry>& newest_first, const std::string& screenshot_path,
    const std::string& app, const util::time::ZonedTime& target);

// The model output shown: the logged raw output exactly as logged when it is
// not blank; otherwise the stored verdict trimmed, re-written in two-space
// pretty form with sorted keys when it reads as exactly one JSON value.
std::string llm_output(const std::optional<storage::capture_log::CaptureLogEntry>& logged,
                       const std::string& stored_verdict);

// "get_activity_capture_detail": the capture of `window_title` nearest
// `timestamp` within 120 s either side (else the latest at or before it,
// compared as the text given), or none. Errors: "Home directory not found",
// or the database's text when the connection, the window query's statement
// or the fallback query fails.
util::Result<std::optional<ActivityCaptureDetail>> get_activity_capture_detail(
    const std::string& timestamp, const std::string& app, const std::string& window_title,
    const util::time::Clock& clock = util::time::system_clock());

}  // namespace reporting::capture_detail
