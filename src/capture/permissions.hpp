#pragma once
// The Screen Recording permission: the status the page polls and receives,
// the notifier that keeps the application handle for threads without one and
// announces a denial once, the sorting of capture error texts, the two
// alerts, the settings page, and the system's one-time request.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"
#include "platform/screen_access.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace permissions {

// The three capture texts, used as status messages, alert messages and the
// tracking status's resume-blocked reasons.
inline constexpr std::string_view kPermissionText =
    "Pellmarsh needs Screen Recording and Accessibility access to capture your screen. Enable both for Pellmarsh in "
    "System Settings \u2192 Privacy & Security, then restart the app if captures still fail.";
inline constexpr std::string_view kCaptureSettingsText =
    "Screen capture failed. Screenshots/AI classification are paused until capture works again. Enable Screen "
    "Recording and Accessibility for Pellmarsh in System Settings. After you grant access, Pellmarsh resumes capture "
    "automatically. Activity time keeps recording.";
inline constexpr std::string_view kTransientCaptureText =
    "Screen capture was briefly unavailable (sleep, lid closed, or no focused window). Pellmarsh retries "
    "automatically; activity time keeps recording.";

inline constexpr std::string_view kPermissionRequiredTitle = "Screen Recording Required";
inline constexpr std::string_view kSettingsRequiredTitle = "Tracking Stopped \u2014 Settings Required";
inline constexpr std::string_view kPermissionChangedEvent = "screen-capture-permission-changed";
inline constexpr std::string_view kOpenSettingsFailed = "Could not open Screen Recording settings";
inline constexpr std::string_view kPrimarySettingsAddress =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture";
inline constexpr std::string_view kLegacySettingsAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

struct ScreenCapturePermissionStatus {
    bool granted = true;
    std::string message;
    bool settings_error = false;
    bool transient_error = false;
    friend bool operator==(const ScreenCapturePermissionStatus&, const ScreenCapturePermissionStatus&) = default;

    // The four shapes.
    static ScreenCapturePermissionStatus granted_status();
    static ScreenCapturePermissionStatus permission_missing();
    static ScreenCapturePermissionStatus settings_error_status();
    static ScreenCapturePermissionStatus transient_status();
};

// {"granted", "message", "settingsError", "transientError"} in this order.
util::json::Ordered to_json(const ScreenCapturePermissionStatus& status);

// One per process, shared by reference. Holds the application handle (empty
// until the set-up step) and the mark of an announced denial.
class ScreenCapturePermissionNotifier {
public:
    explicit ScreenCapturePermissionNotifier(std::shared_ptr<platform::ScreenAccess> access = nullptr);

    void set_app_handle(const platform::desktop::AppHandle& handle);
    std::optional<platform::desktop::AppHandle> app_handle() const;
    // Sends "screen-capture-permission-changed" when a handle is stored.
    void emit_status(const ScreenCapturePermissionStatus& status) const;
    // The status of the three flags and the system check (made only when
    // neither settings error nor blocked is set).
    ScreenCapturePermissionStatus current_status(bool blocked, bool settings_error, bool transient) const;
    // Announces a denial once: true when this call set the denied mark.
    bool mark_denied_and_emit(const ScreenCapturePermissionStatus& status);
    // For a permission-type capture error: marks the settings-error denial and
    // answers `mark_denied_and_emit`; nothing for any other error.
    std::optional<bool> mark_denied_from_capture_error(std::string_view error);

    // The system check this notifier asks.
    platform::ScreenAccess& access() const { return *access_; }
    // Cleared by the permission command (granted) and by the loop's recovery.
    std::atomic<bool> denied{false};
    // Marks the handle slot's lock failed (as a holder that ended abnormally would).
    void break_handle_lock() { handle_.mark_failed(); }

private:
    std::shared_ptr<platform::ScreenAccess> access_;
    mutable util::Guarded<std::optional<platform::desktop::AppHandle>> handle_;
};

using SharedPermissionNotifier = std::shared_ptr<ScreenCapturePermissionNotifier>;

bool is_transient_screen_capture_error(std::string_view error);
// Permission-type (and not transient): "could not create image from window"
// or "... from rect", or "screencapture failed" with "status some(1)" or "status 1:".
bool is_permission_type_capture_error(std::string_view error);

// The AppleScript of a screen-capture alert with `title` and `message`.
std::string screen_capture_alert_script(std::string_view title, std::string_view message);
// Shows the alert on the calling thread until it is answered or gives up;
// its first button opens the Screen Recording settings. Without the alert
// tool nothing is shown and nothing printed.
void run_screen_capture_alert(std::string_view title, std::string_view message);
// The same on a detached thread; returns at once.
void show_screen_capture_alert(std::string_view title, std::string_view message);
void show_permission_required_alert();
void show_settings_error_alert();

// Opens the Screen Recording page of the system settings; "Could not open
// Screen Recording settings" when neither address opens.
util::Status open_screen_recording_settings();

// Asks the system for the access unless this process asked before.
void request_screen_recording_access_once(platform::ScreenAccess& access);
// Whether the one request has been made (for tests).
bool screen_recording_access_requested();
void reset_screen_recording_request_for_tests();

// "get_screen_capture_permission_status": the status of the tray state's
// three flags; a granted status clears the denied mark; then the tray is
// refreshed with the tracking flag.
using TrayRefresh = std::function<void(const platform::desktop::AppHandle&, bool tracking)>;
struct CaptureFlags {
    util::Flag screen_capture_blocked;
    util::Flag capture_settings_error;
    util::Flag capture_transient;
};
ScreenCapturePermissionStatus get_screen_capture_permission_status(const platform::desktop::AppHandle& app,
                                                                   ScreenCapturePermissionNotifier& notifier,
                                                                   const CaptureFlags& flags, bool is_tracking,
                                                                   const TrayRefresh& refresh_tray);

}  // namespace permissions
