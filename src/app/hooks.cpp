#include "app/hooks.hpp"

#include "app/tray_status.hpp"
#include "capture/permissions.hpp"
#include "llm/failure_state.hpp"
#include "tracking/llm_failure.hpp"

namespace app {

void install_hooks(SharedState& shared) {
    if (!shared.hooks) shared.hooks = std::make_shared<tracking::Hooks>();
    // Each subsystem sets its hook here as it joins the program:
    //   show_screen_capture_alert        <- the Screen Recording permission
    //   clear_llm_classification_failure <- the AI failure state (with its notifier)
    //   show_empty_output_alert          <- the AI failure state
    //   update_tray_status_visual        <- the tray status display
    shared.hooks->show_screen_capture_alert = [](std::string_view title, std::string_view message) {
        permissions::show_screen_capture_alert(title, message);
    };
    shared.hooks->show_empty_output_alert = [] { llm_classification::show_empty_output_alert(); };
    // The tray draws nothing until the set-up step has built its icon.
    shared.tray_display = std::make_shared<tray::TrayStatusDisplay>(shared.tray, tray::TrayStatusDisplay::Sources{});
    shared.hooks->update_tray_status_visual = [display = shared.tray_display](const platform::desktop::AppHandle& app,
                                                                              bool is_tracking) {
        display->update(app, is_tracking);
    };
    // The hooks record is shared by reference; the clear reads it through a
    // weak reference so that the record does not keep itself alive.
    std::weak_ptr<const tracking::Hooks> hooks = shared.hooks;
    shared.hooks->clear_llm_classification_failure =
        [notifier = shared.llm_notifier, permission = shared.permission_notifier, hooks](
            const platform::desktop::AppHandle& app, const util::Flag& tracking, const tracking::TrayUiState& flags) {
            auto record = hooks.lock();
            if (!record || !notifier || !permission) return;
            tracking::clear_llm_classification_failure(
                app, tracking, flags, *notifier,
                tracking::TrackingServices{*record, permission->access(), util::time::system_clock()});
        };
}

}  // namespace app
