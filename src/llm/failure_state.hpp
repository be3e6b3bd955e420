#pragma once
// The classification-failure state: whether a failure stands, the status
// the page reads and receives, and the alert for a failure that needs the
// user's attention.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace llm_classification {

// The two failure texts (the tracking status shows the same ones).
inline constexpr std::string_view kTransientFailureText =
    "Pellmarsh paused tracking because the AI provider was unreachable. It keeps retrying every capture cycle and "
    "resumes automatically when classification works again.";
inline constexpr std::string_view kEmptyResponseText =
    "Pellmarsh received an empty response from the AI provider. Tracking is paused until classification works "
    "again. Check your API key and AI settings, then resume tracking.";

inline constexpr std::string_view kFailedEvent = "llm-classification-failed";
inline constexpr std::string_view kRecoveredEvent = "llm-classification-recovered";

struct LlmClassificationErrorStatus {
    bool failed = false;
    std::string message;
    bool transient_error = false;
    friend bool operator==(const LlmClassificationErrorStatus&, const LlmClassificationErrorStatus&) = default;

    static LlmClassificationErrorStatus none() { return {}; }
    // "failed" true with the text of the kind.
    static LlmClassificationErrorStatus failure(bool transient);
};

// {"failed", "message", "transientError"} in this order.
util::json::Ordered to_json(const LlmClassificationErrorStatus& status);

// One per process, shared by reference. Its events go out only when the
// failed mark flips, under the handle's lock (so a send never waits for
// the UI thread and never races a handle being replaced).
class LlmClassificationNotifier {
public:
    void set_app_handle(const platform::desktop::AppHandle& handle);
    // True when this call turned the failed mark on; the failed event went
    // out then when a handle is stored.
    bool mark_failed_and_emit(const LlmClassificationErrorStatus& status);
    // Clears both marks; true when the failed mark was on (the recovered
    // event went out then when a handle is stored).
    bool mark_recovered();
    // The status the command answers.
    LlmClassificationErrorStatus status() const;

    std::atomic<bool> failed{false};
    std::atomic<bool> transient{false};
    void break_handle_lock() { handle_.mark_failed(); }

private:
    void emit(std::string_view event, const LlmClassificationErrorStatus& status);
    util::Guarded<std::optional<platform::desktop::AppHandle>> handle_;
};

using SharedLlmNotifier = std::shared_ptr<LlmClassificationNotifier>;

// "get_llm_classification_error_status": refreshes the tray with the
// tracking flag, then answers the notifier's status. Changes no flag.
using TrayRefresh = std::function<void(const platform::desktop::AppHandle&, bool tracking)>;
LlmClassificationErrorStatus get_llm_classification_error_status(const platform::desktop::AppHandle& app,
                                                                 const LlmClassificationNotifier& notifier,
                                                                 bool is_tracking, const TrayRefresh& refresh_tray);

// The AppleScript of the empty-answer alert.
std::string empty_output_alert_script();
// Shows the alert on the calling thread and waits for the user without a
// time limit. Without the alert tool nothing is shown and nothing printed.
void run_empty_output_alert();
// The same on a detached thread; returns at once.
void show_empty_output_alert();

}  // namespace llm_classification
