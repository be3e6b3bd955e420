#pragma once
// Calls from the tracking code into neighbouring subsystems: the Screen
// Recording alert, the AI failure state with its alert, and the tray's status
// display. Start-up fills the record once (`install_hooks`), before any thread
// or command reads it; afterwards it is only read, from any thread. An empty
// hook does nothing, as a tray that does not exist yet draws nothing.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/desktop.hpp"
#include "tracking/shared_state.hpp"
#include "util/guarded.hpp"

namespace tracking {

struct Hooks {
    // Shows an alert with this title and message on a thread of its own and
    // returns at once.
    std::function<void(std::string_view title, std::string_view message)> show_screen_capture_alert;
    // Clears a (transient) AI failure before tracking resumes: the failure
    // flags, the notifier's marks and its event, `paused_by_llm` and the
    // "llm_recovery" session. The notifier is bound when the hook is filled;
    // the flags are the ones given.
    std::function<void(const platform::desktop::AppHandle& app, const util::Flag& tracking, const TrayUiState& flags)>
        clear_llm_classification_failure;
    // Shows the alert of an empty answer from the AI provider; returns at once.
    std::function<void()> show_empty_output_alert;
    // Redraws the tray's title, toggle item and icon; any thread.
    std::function<void(const platform::desktop::AppHandle& app, bool is_tracking)> update_tray_status_visual;

    // The calls, each doing nothing while its hook is empty.
    void screen_capture_alert(std::string_view title, std::string_view message) const {
        if (show_screen_capture_alert) show_screen_capture_alert(title, message);
    }
    void clear_llm_failure(const platform::desktop::AppHandle& app, const util::Flag& tracking,
                           const TrayUiState& flags) const {
        if (clear_llm_classification_failure) clear_llm_classification_failure(app, tracking, flags);
    }
    void empty_output_alert() const {
        if (show_empty_output_alert) show_empty_output_alert();
    }
    void refresh_tray(const platform::desktop::AppHandle& app, bool is_tracking) const {
        if (update_tray_status_visual) update_tray_status_visual(app, is_tracking);
    }
};

}  // namespace tracking
