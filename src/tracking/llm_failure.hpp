#pragma once
// Pausing and resuming tracking around a classification failure: the status
// flags, the tracking session, the notifier with its events, the page and the
// tray move together. Both calls never fail and may run on any thread; each
// of their steps is atomic on its own.
#include <optional>

#include "llm/failure_state.hpp"
#include "platform/desktop.hpp"
#include "tracking/shared_state.hpp"
#include "tracking/tracking_status.hpp"

namespace tracking {

// A failure: pauses tracking (marking the pause as the AI's when tracking was
// on), records the kind, turns the notifier's failed mark on (its event the
// first time), closes the open session, sends "tracking-status-changed" and
// refreshes the tray when a handle is given, and shows the empty-answer
// alert when a failed period starts with a failure that is not transient.
void handle_llm_classification_failure(const std::optional<platform::desktop::AppHandle>& app,
                                       const util::Flag& tracking, const TrayUiState& flags,
                                       llm_classification::LlmClassificationNotifier& notifier, bool transient,
                                       const TrackingServices& services);

// The end of a failure (nothing while none stands): clears the failure
// flags and the notifier (its recovered event), resumes tracking with an
// "llm_recovery" session when the failure had paused it, and with a handle
// sends "tracking-status-changed" and refreshes the tray.
void clear_llm_classification_failure(const std::optional<platform::desktop::AppHandle>& app,
                                      const util::Flag& tracking, const TrayUiState& flags,
                                      llm_classification::LlmClassificationNotifier& notifier,
                                      const TrackingServices& services);

}  // namespace tracking
