#include "tracking/tracking_status.hpp"

#include "storage/db_init.hpp"
#include "tracking/hooks.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/watchdog.hpp"

namespace tracking {
namespace {

TrackingStatus blocked(bool is_tracking, bool stalled, std::string_view reason, bool resume_blocked = true) {
    return TrackingStatus{is_tracking, resume_blocked, std::string(reason), stalled};
}

// Opens ("toggle") or closes the session at the clock's now; without a home
// folder no session is written.
void write_session(bool open, const util::time::Clock& clock) {
    const auto db = storage::db_path();
    if (!db) return;
    const std::string now = util::time::now_rfc3339(clock);
    if (open) {
        open_tracking_session_safe(*db, now, "toggle");
    } else {
        close_tracking_session_safe(*db, now);
    }
}

}  // namespace

util::json::Ordered to_json(const TrackingStatus& status) {
    util::json::Ordered o = util::json::Ordered::object();
    o["is_tracking"] = status.is_tracking;
    o["resume_blocked"] = status.resume_blocked;
    o["resume_blocked_reason"] = status.resume_blocked_reason;
    o["collector_stalled"] = status.collector_stalled;
    return o;
}

TrackingStatus tracking_status_from_flags(const std::atomic<bool>& tracking,
                                          const std::atomic<bool>& screen_capture_blocked,
                                          const std::atomic<bool>& capture_settings_error,
                                          const std::atomic<bool>& capture_transient,
                                          const std::atomic<bool>& llm_failed, const std::atomic<bool>& llm_transient,
                                          platform::ScreenAccess& screen_access) {
    const bool is_tracking = tracking.load();
    const bool blocked_capture = screen_capture_blocked.load();
    const bool settings_error = capture_settings_error.load();
    const bool transient = capture_transient.load();
    const bool ai_failed = llm_failed.load();
    const bool ai_transient = llm_transient.load();
    const bool stalled = COLLECTOR_STALLED.load();

    if (blocked_capture && transient) return blocked(is_tracking, stalled, texts::kCaptureTransient);
    if (blocked_capture && settings_error) return blocked(is_tracking, stalled, texts::kCaptureSettings);
    if (blocked_capture) return blocked(is_tracking, stalled, texts::kScreenRecordingPermission);
    if (ai_failed && ai_transient) return blocked(is_tracking, stalled, texts::kLlmTransient, false);
    if (ai_failed) return blocked(is_tracking, stalled, texts::kLlmEmptyOutput);
    if (!screen_access.has_access()) return blocked(is_tracking, stalled, texts::kScreenRecordingPermission);
    return TrackingStatus{is_tracking, false, "", stalled};
}

TrackingStatus tracking_status_from_flags(const util::Flag& tracking, const TrayUiState& flags,
                                          platform::ScreenAccess& screen_access) {
    return tracking_status_from_flags(*tracking, *flags.screen_capture_blocked, *flags.capture_settings_error,
                                      *flags.capture_transient, *flags.llm_failed, *flags.llm_transient,
                                      screen_access);
}

void emit_tracking_status(const platform::desktop::AppHandle& app, const TrackingStatus& status) {
    app.emit(kTrackingStatusChanged, to_json(status));
}

TrackingStatus set_tracking_status(const platform::desktop::AppHandle& app, const util::Flag& tracking,
                                   const TrayUiState& flags, bool requested, const TrackingServices& services) {
    if (requested) {
        // Refusals, in order; each changes nothing but refreshes the tray.
        bool refused = false;
        if (flags.screen_capture_blocked->load()) {
            refused = true;
            const bool transient = flags.capture_transient->load();
            if (flags.capture_settings_error->load() && !transient) {
                services.hooks.screen_capture_alert(texts::kSettingsRequiredTitle, texts::kCaptureSettings);
            } else if (!transient) {
                services.hooks.screen_capture_alert(texts::kScreenRecordingRequiredTitle,
                                                    texts::kScreenRecordingPermission);
            }
        } else if (flags.llm_failed->load() && !flags.llm_transient->load()) {
            refused = true;
            services.hooks.empty_output_alert();
        } else if (!services.screen_access.has_access()) {
            refused = true;
            services.hooks.screen_capture_alert(texts::kScreenRecordingRequiredTitle,
                                                texts::kScreenRecordingPermission);
        }
        if (refused) {
            TrackingStatus status = tracking_status_from_flags(tracking, flags, services.screen_access);
            services.hooks.refresh_tray(app, status.is_tracking);
            return status;
        }
        // Only a transient AI failure can remain here; it is cleared first.
        if (flags.llm_failed->load()) services.hooks.clear_llm_failure(app, tracking, flags);
    }
    write_session(requested, services.clock);
    tracking->store(requested);
    TrackingStatus status = tracking_status_from_flags(tracking, flags, services.screen_access);
    emit_tracking_status(app, status);
    services.hooks.refresh_tray(app, requested);
    return status;
}

void pause_tracking_for_permission_failure(const platform::desktop::AppHandle& app, const util::Flag& tracking,
                                           const TrayUiState& flags, bool mark_paused, bool show_alert,
                                           const TrackingServices& services) {
    if (mark_paused) flags.paused_by_capture->store(true);
    const bool settings_error = flags.capture_settings_error->load();
    const bool transient = flags.capture_transient->load();
    flags.screen_capture_blocked->store(true);
    tracking->store(false);
    if (const auto db = storage::db_path()) {
        close_tracking_session_safe(*db, util::time::now_rfc3339(services.clock));
    }
    if (app) {
        emit_tracking_status(app, tracking_status_from_flags(tracking, flags, services.screen_access));
        services.hooks.refresh_tray(app, false);
    }
    if (show_alert && !transient) {
        if (settings_error) {
            services.hooks.screen_capture_alert(texts::kSettingsRequiredTitle, texts::kCaptureSettings);
        } else {
            services.hooks.screen_capture_alert(texts::kScreenRecordingRequiredTitle,
                                                texts::kScreenRecordingPermission);
        }
    }
}

}  // namespace tracking
