// One capture attempt, outcome by outcome: the capture-log entry, the status
// flags, the cache entry, the events, the alert and the stored row.
#include "capture_fixture.hpp"

#include <chrono>
#include <thread>

#include "capture/capture_cache.hpp"

namespace {

using namespace std::chrono_literals;
using capture::Ready;
using capture::Requested;
using capture::Trigger;
using capture_test::CaptureFixture;

class CapturePipeline : public CaptureFixture {
protected:
    capture::CaptureCacheKey key(const std::string& goal = "Write the report") {
        return capture::build_capture_cache_key(window.app, window.title, goal, "grok", "grok-4-1-fast-non-reasoning");
    }
    std::string attempt_line(Trigger trigger) {
        testing::internal::CaptureStdout();
        attempt(trigger);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(CapturePipeline, SuccessStoresTheRowFillsTheCacheAndLogsTheAnswer) {
    const std::string out = attempt_line(Trigger::Interval);
    const std::string fp = capture::cache_key_fingerprint(key());
    EXPECT_NE(out.find("[CaptureAttempt] trigger=interval app=\"Editor\" title=\"notes.txt\" key=" + fp.substr(0, 8) +
                       " cache=miss ttl=expired debounce_skip=no\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(stored_rows(), 1);
    const auto e = last_entry();
    EXPECT_EQ(e.status, "success");
    EXPECT_EQ(e.app, "Editor");
    EXPECT_EQ(e.provider, "grok");
    EXPECT_EQ(e.model, "grok-4-1-fast-non-reasoning");
    EXPECT_EQ(e.ocr_char_count, 12u);  // "Hello screen"
    EXPECT_EQ(e.estimated_prompt_tokens, 163u);
    EXPECT_EQ(e.estimated_tokens, 283u);
    EXPECT_EQ(e.estimated_completion_tokens, 120u);
    EXPECT_DOUBLE_EQ(e.estimated_cost_usd, 163 / 1e6 * 0.2 + 0.00006);
    EXPECT_NE(e.llm_output_raw.find("\"category\":\"relevant\""), std::string::npos);
    EXPECT_NE(e.llm_input_prompt.find("Hello screen"), std::string::npos);
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.screenshot_path.rfind((home.path() / ".tarnwick" / "screenshots").string(), 0), 0u) << e.screenshot_path;
    EXPECT_TRUE(std::filesystem::exists(e.screenshot_path));
    ASSERT_EQ(state.capture_cache.count(key()), 1u);
    const auto& ready = std::get<Ready>(state.capture_cache.at(key()));
    EXPECT_EQ(ready.category, "relevant");
    EXPECT_EQ(ready.relevance_score, 80);
    EXPECT_EQ(state.last_capture_attempt, clock.monotonic());
    // The temporary capture is gone.
    const auto shot = tools.calls("screencapture").at(0).back();
    EXPECT_FALSE(std::filesystem::exists(shot)) << shot;
    EXPECT_TRUE(events.empty());
}

TEST_F(CapturePipeline, DebounceIncludesTheTwoSecondMarkAndSkipsTheCache) {
    attempt(Trigger::Interval);
    clock.advance(1500ms);
    std::string out = attempt_line(Trigger::WindowChange);
    EXPECT_NE(out.find("cache=n/a ttl=n/a debounce_skip=yes"), std::string::npos) << out;
    EXPECT_EQ(last_entry().status, "skipped_debounce");
    EXPECT_EQ(last_entry().error, "debounce active (500ms remaining)");
    clock.advance(500ms);
    attempt(Trigger::Interval);
    EXPECT_EQ(last_entry().error, "debounce active (0ms remaining)");
    clock.advance(1ms);
    attempt(Trigger::Interval);
    EXPECT_EQ(last_entry().status, "success");
    EXPECT_EQ(stored_rows(), 2);
}

TEST_F(CapturePipeline, CacheHitForAWindowChangeBypassForAnInterval) {
    attempt(Trigger::Interval);
    clock.advance(300500ms);
    shared.flags.off_task->store(true);
    std::string out = attempt_line(Trigger::WindowChange);
    EXPECT_NE(out.find("cache=hit ttl=valid 599s debounce_skip=no"), std::string::npos) << out;
    EXPECT_EQ(last_entry().status, "skipped_cache");
    EXPECT_EQ(last_entry().error, "cache hit");
    EXPECT_FALSE(shared.flags.off_task->load());  // from the cached verdict
    EXPECT_EQ(tools.calls("screencapture").size(), 1u);

    out = attempt_line(Trigger::Interval);
    EXPECT_NE(out.find("cache=bypass_interval ttl=valid 599s"), std::string::npos) << out;
    EXPECT_EQ(last_entry().status, "success");
    EXPECT_EQ(std::get<Ready>(state.capture_cache.at(key())).cached_at, clock.monotonic());
    EXPECT_EQ(stored_rows(), 2);
}

TEST_F(CapturePipeline, InFlightEntryIsSkipped) {
    state.capture_cache.emplace(key(), Requested{clock.monotonic() - 1234ms});
    const std::string out = attempt_line(Trigger::WindowChange);
    EXPECT_NE(out.find("cache=requested ttl=in_flight 1234ms"), std::string::npos) << out;
    EXPECT_EQ(last_entry().status, "skipped_requested");
    EXPECT_EQ(last_entry().error, "request in-flight");
    EXPECT_FALSE(state.last_capture_attempt.has_value());
}

TEST_F(CapturePipeline, OfflineQueuesAndAnIntervalAlreadyQueuedIsNotCapturedAgain) {
    llm_offline_queue::PendingLlmJob other;
    other.fingerprint = "other";
    shared.offline_queue.enqueue(other);
    attempt(Trigger::Interval);
    EXPECT_EQ(last_entry().status, "queued_offline");
    EXPECT_EQ(last_entry().error, "queued offline (pending=2)");
    EXPECT_EQ(last_entry().ocr_char_count, 12u);
    EXPECT_EQ(shared.offline_queue.len(), 2u);
    EXPECT_EQ(state.capture_cache.count(key()), 0u);
    EXPECT_TRUE(proxy.requests_for(capture_test::kCompletions).empty());

    clock.advance(10s);
    const auto before = state.last_capture_attempt;
    attempt(Trigger::Interval);
    EXPECT_EQ(last_entry().error, "already queued offline (pending=2)");
    EXPECT_EQ(state.last_capture_attempt, before);
    EXPECT_EQ(tools.calls("screencapture").size(), 1u);

    // A window change is captured and queued again, in place.
    attempt(Trigger::WindowChange);
    EXPECT_EQ(tools.calls("screencapture").size(), 2u);
    EXPECT_EQ(last_entry().error, "queued offline (pending=2)");
    EXPECT_EQ(shared.offline_queue.snapshot().back().trigger, "window_change");
    EXPECT_EQ(stored_rows(), 0);
}

TEST_F(CapturePipeline, ScreenshotErrorsByKind) {
    struct Case {
        const char* name;
        std::string tool;  // the "screencapture" body
        bool window_known;
        const char* status;
        bool blocks;
    };
    const Case cases[] = {
        {"transient: no window number or bounds", "exit 0", false, "skipped_transient", false},
        {"other error", "echo 'disk full' >&2; exit 2", true, "error", false},
        {"permission-type", "echo 'could not create image from window' >&2; exit 1", true, "error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.add("screencapture", c.tool);
        window.window_number = c.window_known ? std::optional<std::int64_t>(7) : std::nullopt;
        window.bounds = c.window_known ? std::optional(capture::WindowBounds{1, 2, 3, 4}) : std::nullopt;
        events.clear();
        clock.advance(10s);
        testing::internal::CaptureStderr();
        attempt(Trigger::Interval);
        const std::string err = testing::internal::GetCapturedStderr();
        const auto e = last_entry();
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.error.rfind("screencapture failed to capture focused window [", 0), 0u) << e.error;
        EXPECT_NE(err.find("[Capture Error] " + e.error), std::string::npos);
        EXPECT_EQ(state.capture_cache.count(key()), 0u);
        EXPECT_EQ(shared.flags.screen_capture_blocked->load(), c.blocks);
        EXPECT_EQ(shared.flags.capture_settings_error->load(), c.blocks);
        EXPECT_TRUE(shared.flags.tracking->load());  // left alone in every case
        EXPECT_EQ(events_named("screen-capture-permission-changed"), c.blocks ? 1u : 0u);
        EXPECT_EQ(events_named("tracking-status-changed"), c.blocks ? 1u : 0u);
    }
    EXPECT_EQ(access->requests.load(), 1);
    ASSERT_TRUE(test::wait_until([&] { return tools.calls("osascript").size() == 1; }));
    EXPECT_EQ(tools.calls("osascript")[0][1],
              permissions::screen_capture_alert_script(permissions::kSettingsRequiredTitle,
                                                       permissions::kCaptureSettingsText));
    EXPECT_EQ(stored_rows(), 0);

    // A second permission-type error announces nothing new.
    clock.advance(10s);
    attempt(Trigger::Interval);
    EXPECT_EQ(events_named("screen-capture-permission-changed"), 1u);
    EXPECT_EQ(access->requests.load(), 1);
}

TEST_F(CapturePipeline, NoAnswerForANetworkCauseQueuesTheCapture) {
    proxy.set_down(true);
    testing::internal::CaptureStderr();
    attempt(Trigger::WindowChange);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto e = last_entry();
    EXPECT_EQ(e.status, "queued_offline");
    EXPECT_EQ(e.error, "network error");
    EXPECT_NE(e.llm_input_prompt, "");
    EXPECT_EQ(e.llm_output_raw, "");
    EXPECT_NE(err.find("[LLM] Transport failure (network error), queued for replay when online"), std::string::npos);
    EXPECT_TRUE(shared.offline_queue.offline());
    EXPECT_EQ(shared.offline_queue.len(), 1u);
    EXPECT_FALSE(shared.flags.llm_failed->load());
    EXPECT_TRUE(shared.flags.tracking->load());
    EXPECT_EQ(state.capture_cache.count(key()), 0u);
}

TEST_F(CapturePipeline, AnAnsweredCaptureWhoseReasonNamesTheNetworkIsAnAnswer) {
    proxy.set_fallback_for(capture_test::kCompletions,
                           capture_test::verdict_reply("not_relevant", 10, "network settings page, connection timeout"));
    attempt(Trigger::Interval);
    EXPECT_EQ(last_entry().status, "success");
    EXPECT_EQ(stored_rows(), 1);
    EXPECT_TRUE(shared.flags.off_task->load());
    EXPECT_FALSE(shared.offline_queue.offline());
}

TEST_F(CapturePipeline, EmptyAnswerPausesTrackingWithOneAlertAndAnswerResumes) {
    proxy.set_fallback_for(capture_test::kCompletions, test::FakeReply::json(200, R"({"content":""})"));
    testing::internal::CaptureStderr();
    attempt(Trigger::Interval);
    clock.advance(10s);
    attempt(Trigger::Interval);
    testing::internal::GetCapturedStderr();
    const auto e = last_entry();
    EXPECT_EQ(e.status, "error");
    EXPECT_EQ(e.error.rfind("AI provider (grok) returned empty output: ", 0), 0u) << e.error;
    EXPECT_TRUE(shared.flags.llm_failed->load());
    EXPECT_FALSE(shared.flags.llm_transient->load());
    EXPECT_FALSE(shared.flags.tracking->load());
    EXPECT_TRUE(shared.flags.paused_by_llm->load());
    EXPECT_EQ(events_named("llm-classification-failed"), 1u);
    EXPECT_EQ(events_named("tracking-status-changed"), 2u);
    ASSERT_TRUE(test::wait_until([&] { return !tools.calls("osascript").empty(); }));
    EXPECT_EQ(tools.calls("osascript")[0][1], llm_classification::empty_output_alert_script());
    EXPECT_EQ(stored_rows(), 0);

    // An answer ends the failure and resumes tracking.
    proxy.set_fallback_for(capture_test::kCompletions, capture_test::verdict_reply());
    clock.advance(10s);
    attempt(Trigger::Interval);
    EXPECT_EQ(last_entry().status, "success");
    EXPECT_FALSE(shared.flags.llm_failed->load());
    EXPECT_TRUE(shared.flags.tracking->load());
    EXPECT_EQ(events_named("llm-classification-recovered"), 1u);
    EXPECT_EQ(tools.calls("osascript").size(), 1u);
}

TEST_F(CapturePipeline, MissingKeyIsATransientFailureWithoutAlert) {
    shared.ai_settings->set(settings::AiSettings{.mode = "self", .provider = "Anthropic"});
    testing::internal::CaptureStderr();
    attempt(Trigger::Interval);
    testing::internal::GetCapturedStderr();
    const auto e = last_entry();
    EXPECT_EQ(e.status, "error");
    EXPECT_EQ(e.provider, "anthropic");
    EXPECT_EQ(e.error, "AI provider (anthropic) returned empty output: API key not set");
    EXPECT_TRUE(shared.flags.llm_failed->load());
    EXPECT_TRUE(shared.flags.llm_transient->load());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(tools.calls("osascript").empty());
}

TEST_F(CapturePipeline, ARowThatCannotBeStoredIsNotLoggedAsSuccess) {
    {
        auto db = storage::db_health::open_connection(*storage::db_path());
        db.exec("DROP TABLE capture_classifications");
    }
    testing::internal::CaptureStderr();
    attempt(Trigger::Interval);
    testing::internal::GetCapturedStderr();
    const auto e = last_entry();
    EXPECT_EQ(e.status, "error");
    EXPECT_EQ(e.error.rfind("capture not stored: no such table", 0), 0u) << e.error;
    EXPECT_NE(e.llm_output_raw, "");
    EXPECT_NE(e.llm_input_prompt, "");
    EXPECT_EQ(e.estimated_tokens, 283u);
}

}  // namespace
