#include "app/hooks.hpp"

namespace app {

void install_hooks(SharedState& shared) {
    if (!shared.hooks) shared.hooks = std::make_shared<Hooks>();
    // Each subsystem sets its hook here as it joins the program:
    //   show_screen_capture_alert        <- the Screen Recording permission
    //   clear_llm_classification_failure <- the AI failure state (with its notifier)
    //   show_empty_output_alert          <- the AI failure state
    //   update_tray_status_visual        <- the tray status display
}

}  // namespace app
