#pragma once
// One capture attempt for the window in front, from the decision whether to
// capture at all to the stored result, and the replay of a deferred one.
// Both run on the collection loop's thread, write exactly one capture-log
// entry per attempt and never fail outward.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_cache.hpp"
#include "capture/front_window.hpp"
#include "capture/permissions.hpp"
#include "llm/failure_state.hpp"
#include "llm/llm_classification.hpp"
#include "llm/offline_queue.hpp"
#include "platform/desktop.hpp"
#include "platform/input_monitor.hpp"
#include "settings/ai_settings.hpp"
#include "storage/capture_log.hpp"
#include "tracking/shared_state.hpp"
#include "tracking/tracking_status.hpp"
#include "tracking/window_activity.hpp"

namespace capture {

enum class Trigger { WindowChange, Interval };
// "window_change" or "interval".
std::string_view trigger_text(Trigger trigger);

// What an attempt uses besides its inputs: the hooks, the system's screen
// access and the clock; the OCR program; the classification's limits; the
// input monitor for the capture-time snapshot.
struct CaptureEnvironment {
    const tracking::TrackingServices& services;
    std::filesystem::path ocr_program;
    platform::InputMonitor& input;
    llm_classification::ClassificationOptions classification{};
};

// The shared values an attempt reads and moves.
struct CaptureShared {
    const util::Flag& tracking;
    const tracking::TrayUiState& flags;  // the failure flags and `off_task`
    const tracking::StoreScreenshotsState& store_screenshots;
    const llm_offline_queue::LlmOfflineQueue& queue;
    permissions::ScreenCapturePermissionNotifier& permission_notifier;
    llm_classification::LlmClassificationNotifier& llm_notifier;
    const std::optional<platform::desktop::AppHandle>& app;
};

// One attempt's inputs.
struct PipelineInputs {
    CaptureLoopState& state;
    tracking::TelemetryPosition& telemetry_position;
    Trigger trigger;
    const std::string& goal;
    const settings::AiSettings& ai_settings;
    const ActiveWindow& window;
    std::uint64_t lifetime_secs;  // already held within 60..14400 by the loop
};

void run_capture_pipeline(const PipelineInputs& in, const CaptureShared& shared, const CaptureEnvironment& env);

// Queues a deferred classification with the recent activity flow of the moment.
void enqueue_pending_llm_job(const llm_offline_queue::LlmOfflineQueue& queue, const std::string& fingerprint,
                             const std::string& app, const std::string& window_title, const std::string& goal,
                             const std::string& screen_text, const domain::input_telemetry::InputTelemetry& telemetry,
                             const std::string& screenshot_path, const std::string& provider, const std::string& model,
                             bool window_change, const util::time::Clock& clock);

// Replays one deferred classification with the current AI settings: stored
// like a fresh capture on an answer, queued again when no answer came for a
// network cause, handed to the failure handling otherwise.
void process_queued_llm_job(CaptureLoopState& state, llm_offline_queue::PendingLlmJob job,
                            const settings::AiSettings& ai_settings, std::uint64_t lifetime_secs,
                            const CaptureShared& shared, const CaptureEnvironment& env);

// The token and cost estimates of a "success" entry from the screen text's
// characters and the lower-cased provider.
void fill_estimates(storage::capture_log::CaptureLogEntry& entry, std::string_view screen_text,
                    std::string_view provider);

}  // namespace capture
