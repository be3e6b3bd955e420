#pragma once
// The collection loop: the background thread that drives all capture. Each
// tick sleeps, writes the heartbeat, checkpoints the write-ahead log now and
// then, notices a system sleep, retries a blocked screen capture, reads the
// front window, counts input per window once a second and then, while
// tracking is on or an AI failure is being retried, probes the AI proxy
// service and replays one deferred classification, or hands a capture to the
// pipeline. One tick is a function over an injected clock, sleeper, input
// monitor, window system and screen access, so tests run ticks without
// waiting.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_cache.hpp"
#include "capture/capture_pipeline.hpp"
#include "capture/front_window.hpp"
#include "platform/input_monitor.hpp"
#include "platform/screen_access.hpp"
#include "platform/window_system.hpp"
#include "tracking/shared_state.hpp"
#include "tracking/tracking_status.hpp"
#include "tracking/window_activity.hpp"

namespace tracking {
struct Hooks;
}

namespace capture {

// The shared values the loop is handed (start-up creates them).
struct CollectionLoopValues {
    util::Flag tracking;
    tracking::TrayUiState flags;  // the seven failure flags and `off_task`
    util::SharedGuarded<std::string> goal;
    util::SharedGuarded<settings::AiSettings> ai_settings;
    util::SharedGuarded<std::uint64_t> capture_interval_secs;
    tracking::CaptureCacheTtlState capture_cache_ttl;
    tracking::StoreScreenshotsState store_screenshots;
    llm_offline_queue::LlmOfflineQueue queue;
    permissions::SharedPermissionNotifier permission_notifier;
    llm_classification::SharedLlmNotifier llm_notifier;
    std::shared_ptr<const tracking::Hooks> hooks;
};

// What the loop asks of the system.
struct CollectionLoopPlatform {
    const util::time::Clock* clock = &util::time::system_clock();
    std::function<void(std::chrono::milliseconds)> sleep;
    std::shared_ptr<platform::InputMonitor> input;
    std::shared_ptr<platform::WindowSystem> windows;
    platform::ScriptRunner run_script;
    std::shared_ptr<platform::ScreenAccess> screen_access;
    std::filesystem::path ocr_program;
    llm_classification::ClassificationOptions classification{};
    // The active tab's address of a browser window; when empty, the
    // process-wide lookup through "osascript" and its cache.
    std::function<std::optional<std::string>(std::string_view app, std::string_view title)> tab_url;

    // The platform's own: real clocks and sleep, the system's input monitor,
    // window system, screen access, "osascript" and the OCR program.
    static CollectionLoopPlatform system();
};

// Input seconds and actions of the window in front, added up and written
// together: when another window (or, in a browser, another site) comes to
// the front, when the gate closes, before a system sleep's split, at least
// every 10 s, and when the program quits. Each second is filed under the
// application key worked out when it was sampled. Its own lock lets the
// quit write what is open while the loop thread is busy elsewhere.
class WindowInputBatch {
public:
    explicit WindowInputBatch(const util::time::Clock& clock = util::time::system_clock());

    // One second of input of the window with `app_key` and `title`, sampled at `now`.
    void add(const std::string& app_key, const std::string& title, bool active, bool key_onset, bool mouse_action,
             util::time::Mono now);
    // Writes what is open, if anything.
    void write();

private:
    struct Open {
        std::string app_key;
        std::string title;
        std::int64_t active_secs = 0;
        std::int64_t inactive_secs = 0;
        std::int64_t keyboard_actions = 0;
        std::int64_t mouse_actions = 0;
        util::time::Mono since{};
    };
    void write_locked();

    const util::time::Clock& clock_;
    std::mutex mutex_;  // held while adding and while writing
    std::optional<Open> open_;
};

class CollectionLoop {
public:
    // `input`: where the loop adds up its input seconds (one of its own when null).
    CollectionLoop(CollectionLoopValues values, CollectionLoopPlatform platform,
                   std::shared_ptr<WindowInputBatch> input = nullptr);

    // One tick; never throws (a failure is printed as one line).
    void tick();

    CaptureLoopState& state() { return state_; }
    WindowInputBatch& input_batch() { return *input_batch_; }

private:
    void run_tick();
    bool wal_checkpoint_due(util::time::Mono now) const;
    void checkpoint_wal();
    bool detect_sleep(const util::time::ZonedTime& now_wall, util::time::Mono now);
    void recover_blocked_capture(util::time::Mono now);
    void sample_input(const ActiveWindow& window, util::time::Mono now2);
    bool window_changed(const std::string& key, util::time::Mono now2);
    std::optional<platform::desktop::AppHandle> handle() const;
    void heartbeat();

    CollectionLoopValues v_;
    CollectionLoopPlatform p_;
    tracking::TrackingServices services_;
    CaptureLoopState state_;
    std::optional<util::time::Mono> last_checkpoint_;
    std::optional<util::time::ZonedTime> previous_tick_wall_;
    std::optional<util::time::Mono> previous_tick_instant_;
    std::optional<util::time::Mono> blocked_since_;
    std::optional<util::time::Mono> last_recovery_attempt_;
    double last_keyboard_idle_secs_ = 9999.0;
    bool slept_ = false;  // this tick's sleep has happened
    std::shared_ptr<WindowInputBatch> input_batch_;
    tracking::TelemetryPosition loop_telemetry_position_;
    tracking::TelemetryPosition capture_telemetry_position_;
};

// The user's idle time: the least seconds since the last key press, mouse
// move, left or right click and scroll (a value that is not a number is
// passed over; all five not numbers gives not a number).
double user_idle_seconds(platform::InputMonitor& input);

// The probe of a blocked capture: with access granted, a test capture of the
// front window; on success the block is cleared and announced, and tracking
// resumes ("capture_recovery") when the block had paused it.
bool try_recover_screen_capture(const std::optional<platform::desktop::AppHandle>& app, const util::Flag& tracking,
                                const tracking::TrayUiState& flags,
                                permissions::ScreenCapturePermissionNotifier& notifier, platform::WindowSystem& windows,
                                const platform::ScriptRunner& run_script, const tracking::TrackingServices& services);

// Splits the tracking session around a system sleep.
void reconcile_tracking_after_system_suspend(const util::time::ZonedTime& sleep_time,
                                             const util::time::ZonedTime& resume_time, const util::Flag& tracking);

// Starts the loop on a thread of its own ("collection-loop") and returns at
// once. Gives the loop's input batch, for the program to write when it quits.
std::shared_ptr<WindowInputBatch> start_collection_loop(CollectionLoopValues values);

}  // namespace capture
