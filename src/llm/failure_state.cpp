#include "llm/failure_state.hpp"

#include <cstdint>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/tool_runner.hpp"

namespace llm_classification {

LlmClassificationErrorStatus LlmClassificationErrorStatus::failure(bool transient) {
    return {true, std::string(transient ? kTransientFailureText : kEmptyResponseText), transient};
}

util::json::Ordered to_json(const LlmClassificationErrorStatus& status) {
    util::json::Ordered out = util::json::Ordered::object();
    out["failed"] = status.failed;
    out["message"] = status.message;
    out["transientError"] = status.transient_error;
    return out;
}

void LlmClassificationNotifier::set_app_handle(const platform::desktop::AppHandle& handle) {
    handle_.with([&](std::optional<platform::desktop::AppHandle>& slot) { slot = handle; });
}

void LlmClassificationNotifier::emit(std::string_view event, const LlmClassificationErrorStatus& status) {
    handle_.with([&](std::optional<platform::desktop::AppHandle>& slot) {
        if (slot) slot->emit(event, to_json(status));
    });
}

bool LlmClassificationNotifier::mark_failed_and_emit(const LlmClassificationErrorStatus& status) {
    if (failed.exchange(true)) return false;
    emit(kFailedEvent, status);
    return true;
}

bool LlmClassificationNotifier::mark_recovered() {
    const bool was_failed = failed.exchange(false);
    transient.store(false);
    if (!was_failed) return false;
    emit(kRecoveredEvent, LlmClassificationErrorStatus::none());
    return true;
}

LlmClassificationErrorStatus LlmClassificationNotifier::status() const {
    if (!failed.load()) return LlmClassificationErrorStatus::none();
    return LlmClassificationErrorStatus::failure(transient.load());
}

LlmClassificationErrorStatus get_llm_classification_error_status(const platform::desktop::AppHandle& app,
                                                                 const LlmClassificationNotifier& notifier,
                                                                 bool is_tracking, const TrayRefresh& refresh_tray) {
    if (refresh_tray) refresh_tray(app, is_tracking);
    return notifier.status();
}

std::string empty_output_alert_script() {
    return fmt::format(
        "display alert \"AI Classification Failed\" message \"{}\" buttons {{\"OK\"}} default button \"OK\"",
        platform::escape_double_quotes(kEmptyResponseText));
}

void run_empty_output_alert() { (void)platform::run_alert_tool("osascript", {"-e", empty_output_alert_script()}); }

void show_empty_output_alert() {
    try {
        std::thread(run_empty_output_alert).detach();
    } catch (const std::system_error&) {
        // No thread, no alert.
    }
}

}  // namespace llm_classification
