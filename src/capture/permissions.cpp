#include "capture/permissions.hpp"

#include <cstdint>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/tool_runner.hpp"
#include "util/text.hpp"

namespace permissions {

namespace {

std::atomic<bool> REQUESTED{false};

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

ScreenCapturePermissionStatus ScreenCapturePermissionStatus::granted_status() { return {true, "", false, false}; }
ScreenCapturePermissionStatus ScreenCapturePermissionStatus::permission_missing() {
    return {false, std::string(kPermissionText), false, false};
}
ScreenCapturePermissionStatus ScreenCapturePermissionStatus::settings_error_status() {
    return {false, std::string(kCaptureSettingsText), true, false};
}
ScreenCapturePermissionStatus ScreenCapturePermissionStatus::transient_status() {
    return {false, std::string(kTransientCaptureText), true, true};
}

util::json::Ordered to_json(const ScreenCapturePermissionStatus& status) {
    util::json::Ordered out = util::json::Ordered::object();
    out["granted"] = status.granted;
    out["message"] = status.message;
    out["settingsError"] = status.settings_error;
    out["transientError"] = status.transient_error;
    return out;
}

ScreenCapturePermissionNotifier::ScreenCapturePermissionNotifier(std::shared_ptr<platform::ScreenAccess> access)
    : access_(access ? std::move(access) : platform::system_screen_access()) {}

void ScreenCapturePermissionNotifier::set_app_handle(const platform::desktop::AppHandle& handle) {
    handle_.with([&](std::optional<platform::desktop::AppHandle>& slot) { slot = handle; });
}

std::optional<platform::desktop::AppHandle> ScreenCapturePermissionNotifier::app_handle() const {
    return handle_.get().value_or(std::nullopt);
}

void ScreenCapturePermissionNotifier::emit_status(const ScreenCapturePermissionStatus& status) const {
    // The lock is held while the event goes out, so a handle being replaced
    // never races with a send.
    handle_.with([&](std::optional<platform::desktop::AppHandle>& slot) {
        if (slot) slot->emit(kPermissionChangedEvent, to_json(status));
    });
}

ScreenCapturePermissionStatus ScreenCapturePermissionNotifier::current_status(bool blocked, bool settings_error,
                                                                              bool transient) const {
    if (settings_error) {
        return transient ? ScreenCapturePermissionStatus::transient_status()
                         : ScreenCapturePermissionStatus::settings_error_status();
    }
    if (blocked || !access_->has_access()) return ScreenCapturePermissionStatus::permission_missing();
    return ScreenCapturePermissionStatus::granted_status();
}

bool ScreenCapturePermissionNotifier::mark_denied_and_emit(const ScreenCapturePermissionStatus& status) {
    if (denied.exchange(true)) return false;
    emit_status(status);
    return true;
}

std::optional<bool> ScreenCapturePermissionNotifier::mark_denied_from_capture_error(std::string_view error) {
    if (!is_permission_type_capture_error(error)) return std::nullopt;
    return mark_denied_and_emit(ScreenCapturePermissionStatus::settings_error_status());
}

bool is_transient_screen_capture_error(std::string_view error) {
    if (error.empty()) return false;
    const std::string lower = util::text::ascii_lower(error);
    for (std::string_view word : {"no axwindownumber for focused window", "no focused window bounds from system events",
                                  "timed out", "failed to launch"}) {
        if (contains(lower, word)) return true;
    }
    return false;
}

bool is_permission_type_capture_error(std::string_view error) {
    if (error.empty() || is_transient_screen_capture_error(error)) return false;
    const std::string lower = util::text::ascii_lower(error);
    return contains(lower, "could not create image from window") || contains(lower, "could not create image from rect") ||
           (contains(lower, "screencapture failed") &&
            (contains(lower, "status some(1)") || contains(lower, "status 1:")));
}

std::string screen_capture_alert_script(std::string_view title, std::string_view message) {
    return fmt::format(
        "display alert \"{}\" message \"{}\" buttons {{\"Open System Settings\", \"OK\"}} default button \"Open System "
        "Settings\" giving up after 30",
        platform::escape_double_quotes(title), platform::escape_double_quotes(message));
}

void run_screen_capture_alert(std::string_view title, std::string_view message) {
    // The dialog gives up by itself after 30 s; no limit of our own.
    auto out = platform::run_alert_tool("osascript", {"-e", screen_capture_alert_script(title, message)});
    if (!out) return;
    if (contains(util::text::sanitize_utf8(out->out), "Open System Settings")) {
        (void)open_screen_recording_settings();
    }
}

void show_screen_capture_alert(std::string_view title, std::string_view message) {
    try {
        std::thread([title = std::string(title), message = std::string(message)] {
            run_screen_capture_alert(title, message);
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no alert.
    }
}

void show_permission_required_alert() { show_screen_capture_alert(kPermissionRequiredTitle, kPermissionText); }

void show_settings_error_alert() { show_screen_capture_alert(kSettingsRequiredTitle, kCaptureSettingsText); }

util::Status open_screen_recording_settings() {
    for (std::string_view address : {kPrimarySettingsAddress, kLegacySettingsAddress}) {
        auto status = platform::run_command_inheriting_streams("open", {std::string(address)});
        if (status && *status == 0) return {};
    }
    return util::make_error(std::string(kOpenSettingsFailed));
}

void request_screen_recording_access_once(platform::ScreenAccess& access) {
    if (!REQUESTED.exchange(true)) access.request_access();
}

bool screen_recording_access_requested() { return REQUESTED.load(); }
void reset_screen_recording_request_for_tests() { REQUESTED.store(false); }

ScreenCapturePermissionStatus get_screen_capture_permission_status(const platform::desktop::AppHandle& app,
                                                                   ScreenCapturePermissionNotifier& notifier,
                                                                   const CaptureFlags& flags, bool is_tracking,
                                                                   const TrayRefresh& refresh_tray) {
    auto status = notifier.current_status(flags.screen_capture_blocked->load(), flags.capture_settings_error->load(),
                                          flags.capture_transient->load());
    if (status.granted) notifier.denied.store(false);
    if (refresh_tray) refresh_tray(app, is_tracking);
    return status;
}

}  // namespace permissions
