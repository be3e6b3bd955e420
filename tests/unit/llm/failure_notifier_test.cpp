// The AI-failure notifier: events only when the failed mark flips, the
// status the command answers, and the alert's script.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/failure_state.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

using llm_classification::LlmClassificationErrorStatus;
using llm_classification::LlmClassificationNotifier;

struct Recorder {
    std::shared_ptr<platform::desktop::Link> link = std::make_shared<platform::desktop::Link>();
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    Recorder() {
        link->set_observer([e = events](std::string_view name, std::string_view payload) {
            e->push_back(std::string(name) + " " + std::string(payload));
        });
    }
};

TEST(LlmFailureNotifier, EventsOnlyWhenTheFailedMarkFlips) {
    LlmClassificationNotifier n;
    Recorder r;
    // No handle yet: the flip happens silently.
    EXPECT_TRUE(n.mark_failed_and_emit(LlmClassificationErrorStatus::failure(false)));
    EXPECT_TRUE(n.mark_recovered());
    EXPECT_TRUE(r.events->empty());

    n.set_app_handle(platform::desktop::AppHandle(r.link));
    n.transient = true;
    EXPECT_TRUE(n.mark_failed_and_emit(LlmClassificationErrorStatus::failure(true)));
    EXPECT_FALSE(n.mark_failed_and_emit(LlmClassificationErrorStatus::failure(false)));
    EXPECT_TRUE(n.mark_recovered());
    EXPECT_FALSE(n.mark_recovered());
    EXPECT_FALSE(n.transient);
    ASSERT_EQ(r.events->size(), 2u);
    EXPECT_EQ(r.events->at(0), "llm-classification-failed {\"failed\":true,\"message\":\"" +
                                   std::string(llm_classification::kTransientFailureText) +
                                   "\",\"transientError\":true}");
    EXPECT_EQ(r.events->at(1), R"(llm-classification-recovered {"failed":false,"message":"","transientError":false})");
}

TEST(LlmFailureNotifier, StatusFollowsTheMarks) {
    LlmClassificationNotifier n;
    EXPECT_EQ(n.status(), LlmClassificationErrorStatus::none());
    n.failed = true;
    EXPECT_EQ(n.status(), (LlmClassificationErrorStatus{true, std::string(llm_classification::kEmptyResponseText), false}));
    n.transient = true;
    EXPECT_EQ(n.status(),
              (LlmClassificationErrorStatus{true, std::string(llm_classification::kTransientFailureText), true}));
}

TEST(LlmFailureNotifier, BrokenHandleLockStillFlipsButSendsNothing) {
    LlmClassificationNotifier n;
    Recorder r;
    n.set_app_handle(platform::desktop::AppHandle(r.link));
    n.break_handle_lock();
    EXPECT_TRUE(n.mark_failed_and_emit(LlmClassificationErrorStatus::failure(false)));
    EXPECT_TRUE(n.failed);
    EXPECT_TRUE(n.mark_recovered());
    EXPECT_TRUE(r.events->empty());
}

TEST(LlmFailureNotifier, AlertRunsOsascriptWithTheEscapedText) {
    test::StandInTools tools;
    tools.add("osascript");
    llm_classification::show_empty_output_alert();
    ASSERT_TRUE(test::wait_until([&] { return tools.calls("osascript").size() == 1; }));
    EXPECT_EQ(tools.calls("osascript")[0],
              (std::vector<std::string>{"-e", "display alert \"AI Classification Failed\" message \"" +
                                                  std::string(llm_classification::kEmptyResponseText) +
                                                  "\" buttons {\"OK\"} default button \"OK\""}));
}

}  // namespace
