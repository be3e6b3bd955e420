#include "tracking/llm_failure.hpp"

#include "storage/db_init.hpp"
#include "tracking/hooks.hpp"
#include "tracking/tracking_sessions.hpp"

namespace tracking {

namespace {

void announce(const platform::desktop::AppHandle& app, const util::Flag& tracking, const TrayUiState& flags,
              const TrackingServices& services) {
    const auto status = tracking_status_from_flags(tracking, flags, services.screen_access);
    emit_tracking_status(app, status);
    services.hooks.refresh_tray(app, status.is_tracking);
}

}  // namespace

void handle_llm_classification_failure(const std::optional<platform::desktop::AppHandle>& app,
                                       const util::Flag& tracking, const TrayUiState& flags,
                                       llm_classification::LlmClassificationNotifier& notifier, bool transient,
                                       const TrackingServices& services) {
    if (tracking->load()) flags.paused_by_llm->store(true);
    flags.llm_transient->store(transient);
    notifier.transient.store(transient);
    const bool newly_failed =
        notifier.mark_failed_and_emit(llm_classification::LlmClassificationErrorStatus::failure(transient));
    flags.llm_failed->store(true);
    tracking->store(false);
    if (auto db = storage::db_path()) close_tracking_session_safe(*db, util::time::now_rfc3339(services.clock));
    if (app) {
        emit_tracking_status(*app, tracking_status_from_flags(tracking, flags, services.screen_access));
        services.hooks.refresh_tray(*app, false);
    }
    if (!transient && newly_failed) services.hooks.empty_output_alert();
}

void clear_llm_classification_failure(const std::optional<platform::desktop::AppHandle>& app,
                                      const util::Flag& tracking, const TrayUiState& flags,
                                      llm_classification::LlmClassificationNotifier& notifier,
                                      const TrackingServices& services) {
    if (!flags.llm_failed->load()) return;
    flags.llm_failed->store(false);
    flags.llm_transient->store(false);
    notifier.mark_recovered();
    if (flags.paused_by_llm->exchange(false)) {
        tracking->store(true);
        if (auto db = storage::db_path()) open_tracking_session_safe(*db, util::time::now_rfc3339(services.clock), "llm_recovery");
    }
    if (app) announce(*app, tracking, flags, services);
}

}  // namespace tracking
