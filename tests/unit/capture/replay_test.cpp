// Replaying one deferred classification: stored on an answer, queued again
// only when no answer came for a network cause, the failure handling for
// any other empty answer; the current AI settings decide key and logs.
#include "capture_fixture.hpp"

namespace {

using capture_test::CaptureFixture;

class Replay : public CaptureFixture {
protected:
    llm_offline_queue::PendingLlmJob job(const std::string& trigger = "window_change") {
        llm_offline_queue::PendingLlmJob j;
        j.fingerprint = "queued-under-old-settings";
        j.app = "Browser";
        j.window_title = "Docs";
        j.goal = "Write the report";
        j.screen_text = "\xC3\xA9t\xC3\xA9";  // "été": 3 characters, 5 bytes
        j.screenshot_path = "/shots/x.jpg";
        j.provider = "grok";
        j.model = "grok-3-mini";
        j.trigger = trigger;
        return j;
    }
    void replay(llm_offline_queue::PendingLlmJob j) {
        tracking::TrackingServices services{*shared.hooks, *access, clock};
        capture::CaptureEnvironment env{services, tools.bin() / "ocr", input};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        capture::process_queued_llm_job(state, std::move(j), *shared.ai_settings->get(), 900, capture_shared(), env);
        testing::internal::GetCapturedStdout();
        stderr_text = testing::internal::GetCapturedStderr();
    }
    std::string stderr_text;
};

TEST_F(Replay, AnswerIsStoredUnderTheCurrentSettings) {
    shared.ai_settings->set(
        settings::AiSettings{.mode = "self", .provider = "OpenAI", .self_api_key = "sk-test-123456789"});
    replay(job());
    const auto e = last_entry();
    EXPECT_EQ(e.status, "success");
    EXPECT_EQ(e.provider, "openai");
    EXPECT_EQ(e.model, "gpt-4o-mini");
    EXPECT_EQ(e.screenshot_path, "/shots/x.jpg");
    EXPECT_EQ(e.ocr_char_count, 5u);
    EXPECT_EQ(e.estimated_prompt_tokens, 161u);
    EXPECT_DOUBLE_EQ(e.estimated_cost_usd, 161 / 1e6 * 0.15 + 0.000072);
    EXPECT_EQ(stored_rows(), 1);
    const auto key = capture::build_capture_cache_key("Browser", "Docs", "Write the report", "openai", "gpt-4o-mini");
    ASSERT_EQ(state.capture_cache.count(key), 1u);
    EXPECT_TRUE(std::holds_alternative<capture::Ready>(state.capture_cache.at(key)));
    EXPECT_EQ(tools.calls("screencapture").size(), 0u);  // a replay captures nothing
}

TEST_F(Replay, NoAnswerForANetworkCauseQueuesItAgainWithTheFreshFingerprint) {
    proxy.set_down(true);
    replay(job());
    const auto e = last_entry();
    EXPECT_EQ(e.status, "queued_offline");
    EXPECT_EQ(e.error, "network error");
    EXPECT_NE(e.llm_input_prompt, "");
    ASSERT_EQ(shared.offline_queue.len(), 1u);
    const auto queued = shared.offline_queue.snapshot().front();
    EXPECT_EQ(queued.fingerprint, capture::cache_key_fingerprint(capture::build_capture_cache_key(
                                      "Browser", "Docs", "Write the report", "grok", "grok-4-1-fast-non-reasoning")));
    EXPECT_EQ(queued.trigger, "window_change");
    EXPECT_TRUE(shared.offline_queue.offline());
    EXPECT_NE(stderr_text.find("[LLM] Queued offline classification for "), std::string::npos);
    EXPECT_TRUE(state.capture_cache.empty());
    EXPECT_FALSE(shared.flags.llm_failed->load());
}

TEST_F(Replay, AnswerWhoseReasonNamesTheNetworkIsStoredNotReplayedAgain) {
    // Queued for ever and paid for every 30 s if the reason were tested first.
    proxy.set_fallback_for(capture_test::kCompletions,
                           capture_test::verdict_reply("unclear", 40, "socket error dialog on screen (network)"));
    replay(job());
    EXPECT_EQ(last_entry().status, "success");
    EXPECT_EQ(stored_rows(), 1);
    EXPECT_EQ(shared.offline_queue.len(), 0u);
    EXPECT_FALSE(shared.offline_queue.offline());
    EXPECT_TRUE(shared.flags.off_task->load());
}

TEST_F(Replay, EmptyAnswerStartsTheFailureHandling) {
    shared.ai_settings->set(settings::AiSettings{.mode = "self", .provider = "grok"});
    replay(job());
    const auto e = last_entry();
    EXPECT_EQ(e.status, "error");
    EXPECT_EQ(e.error, "AI provider (grok) returned empty output: API key not set");
    EXPECT_EQ(e.llm_output_raw, "");
    EXPECT_TRUE(shared.flags.llm_failed->load());
    EXPECT_TRUE(shared.flags.llm_transient->load());
    EXPECT_FALSE(shared.flags.tracking->load());
    EXPECT_EQ(events_named("llm-classification-failed"), 1u);
    EXPECT_TRUE(state.capture_cache.empty());
    EXPECT_EQ(shared.offline_queue.len(), 0u);
}

}  // namespace
