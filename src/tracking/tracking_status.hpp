#pragma once
// Tracking on and off: the status that the page, the tray and every
// "tracking-status-changed" event carry, the page's pause and resume with its
// refusal rules, and the pause when the Screen Recording permission is
// missing at start.
//
// The status flags are atomic and shared; everything here reads and writes
// them with plain loads and stores, takes no lock and may run on any thread.
#include <atomic>
#include <string>
#include <string_view>

#include "capture/permissions.hpp"
#include "llm/failure_state.hpp"
#include "platform/desktop.hpp"
#include "platform/screen_access.hpp"
#include "tracking/shared_state.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace tracking {

struct Hooks;

// The fixed texts of the capture and AI failure states. The first three are
// also the messages of the Screen Recording alerts, the fifth that of the
// empty-answer alert.
namespace texts {
// One copy of each text: the Screen Recording module and the AI failure
// state own them.
inline constexpr std::string_view kCaptureTransient = permissions::kTransientCaptureText;
inline constexpr std::string_view kCaptureSettings = permissions::kCaptureSettingsText;
inline constexpr std::string_view kScreenRecordingPermission = permissions::kPermissionText;
inline constexpr std::string_view kLlmTransient = llm_classification::kTransientFailureText;
inline constexpr std::string_view kLlmEmptyOutput = llm_classification::kEmptyResponseText;
// The titles of the two Screen Recording alerts.
inline constexpr std::string_view kSettingsRequiredTitle = permissions::kSettingsRequiredTitle;
inline constexpr std::string_view kScreenRecordingRequiredTitle = permissions::kPermissionRequiredTitle;
}  // namespace texts

// The event that carries a TrackingStatus to the page.
inline constexpr std::string_view kTrackingStatusChanged = "tracking-status-changed";

struct TrackingStatus {
    bool is_tracking = false;
    bool resume_blocked = false;           // a resume request would be refused now
    std::string resume_blocked_reason;     // one of the texts above, "" when none
    bool collector_stalled = false;        // the watchdog's mark
    friend bool operator==(const TrackingStatus&, const TrackingStatus&) = default;
};

// {"is_tracking", "resume_blocked", "resume_blocked_reason", "collector_stalled"}.
util::json::Ordered to_json(const TrackingStatus& status);

// The status of the flags as they are now. Each flag is read once, and the
// system's screen access is asked only when neither a capture block nor an
// AI failure is set. The reason is that of the first condition that holds:
// capture blocked and transient; blocked with a settings error; blocked;
// an AI failure that is transient (not blocking); an AI failure; no screen
// access; none.
TrackingStatus tracking_status_from_flags(const std::atomic<bool>& tracking,
                                          const std::atomic<bool>& screen_capture_blocked,
                                          const std::atomic<bool>& capture_settings_error,
                                          const std::atomic<bool>& capture_transient,
                                          const std::atomic<bool>& llm_failed, const std::atomic<bool>& llm_transient,
                                          platform::ScreenAccess& screen_access);
// The same with the flags of the tray's shared state.
TrackingStatus tracking_status_from_flags(const util::Flag& tracking, const TrayUiState& flags,
                                          platform::ScreenAccess& screen_access);

// Sends "tracking-status-changed" with the status; a failure to send is ignored.
void emit_tracking_status(const platform::desktop::AppHandle& app, const TrackingStatus& status);

// What tracking changes need besides the flags.
struct TrackingServices {
    const Hooks& hooks;
    platform::ScreenAccess& screen_access;
    const util::time::Clock& clock = util::time::system_clock();
};

// The page's pause and resume. A resume is refused while capture is blocked
// (with the matching alert unless the block is transient), while a
// non-transient AI failure holds (the empty-answer alert) or without screen
// access (the Screen Recording alert); a refusal changes nothing, refreshes
// the tray and answers the status. Otherwise a transient AI failure is
// cleared first, the session is opened ("toggle") or closed, then the flag is
// stored, the event sent and the tray refreshed. Always answers the status.
TrackingStatus set_tracking_status(const platform::desktop::AppHandle& app, const util::Flag& tracking,
                                   const TrayUiState& flags, bool requested, const TrackingServices& services);

// Start without the Screen Recording permission: optionally marks the pause
// as the capture's (`paused_by_capture`, never cleared here), blocks capture,
// stops tracking and closes the open session; with a handle sends the event
// and refreshes the tray; with `show_alert` and no transient block shows the
// alert that matches the settings-error flag as it was on entry.
void pause_tracking_for_permission_failure(const platform::desktop::AppHandle& app, const util::Flag& tracking,
                                           const TrayUiState& flags, bool mark_paused, bool show_alert,
                                           const TrackingServices& services);

}  // namespace tracking
