// Pausing and resuming tracking around an AI failure: the flags, the
// notifier's events, "tracking-status-changed", the tray, the alert and the
// tracking sessions, over sequences of failures and recoveries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_screen_access.hpp"
#include "tracking/llm_failure.hpp"
#include "tracking_test_support.hpp"

namespace {

using tracking_test::EventLog;
using tracking_test::HomeWithDatabase;
using tracking_test::HookLog;

struct FailureRig {
    HomeWithDatabase home;
    app::SharedState shared = tracking_test::fresh_state();
    std::shared_ptr<HookLog> hooks_log = std::make_shared<HookLog>();
    std::shared_ptr<tracking::Hooks> hooks = tracking_test::recording_hooks(hooks_log);
    platform::fake::FakeScreenAccess access;
    test::FakeClock clock;
    EventLog events;
    std::optional<platform::desktop::AppHandle> handle;

    FailureRig() {
        handle = events.handle();
        shared.llm_notifier->set_app_handle(*handle);
        home.add_session("2026-03-10T08:00:00+01:00", std::nullopt, "startup_restore");
    }
    tracking::TrackingServices services() { return {*hooks, access, clock}; }
    void fail(bool transient, bool with_handle = true) {
        tracking::handle_llm_classification_failure(with_handle ? handle : std::nullopt, shared.flags.tracking,
                                                    shared.tray, *shared.llm_notifier, transient, services());
    }
    void clear(bool with_handle = true) {
        tracking::clear_llm_classification_failure(with_handle ? handle : std::nullopt, shared.flags.tracking,
                                                   shared.tray, *shared.llm_notifier, services());
    }
    // Event names in order, with the failed event's "transientError".
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : events.take()) {
            const std::string name = e.substr(0, e.find(' '));
            if (name == "llm-classification-failed") {
                out.push_back(name + (e.find("\"transientError\":true") != std::string::npos ? " transient" : " empty"));
            } else if (name == "tracking-status-changed") {
                out.push_back(name + (e.find("\"is_tracking\":true") != std::string::npos ? " on" : " off"));
            } else {
                out.push_back(name);
            }
        }
        return out;
    }
    std::vector<std::string> sources() {
        std::vector<std::string> out;
        for (const auto& s : home.sessions()) out.push_back(s.source + (s.ended_at ? " closed" : " open"));
        return out;
    }
};

TEST(LlmFailureState, AFailedPeriodSendsOneFailedEventAndOneAlertWhateverFollows) {
    FailureRig r;
    r.fail(/*transient=*/false);
    EXPECT_FALSE(r.shared.flags.tracking->load());
    EXPECT_TRUE(r.shared.flags.llm_failed->load());
    EXPECT_FALSE(r.shared.flags.llm_transient->load());
    EXPECT_TRUE(r.shared.flags.paused_by_llm->load());
    EXPECT_EQ(r.event_names(),
              (std::vector<std::string>{"llm-classification-failed empty", "tracking-status-changed off"}));
    EXPECT_EQ(r.hooks_log->take(), (std::vector<std::string>{"tray 0", "empty_alert"}));
    EXPECT_EQ(r.sources(), (std::vector<std::string>{"startup_restore closed"}));

    // A second failure of either kind: the kind moves, no failed event, no alert.
    r.fail(/*transient=*/true);
    EXPECT_TRUE(r.shared.flags.llm_transient->load());
    EXPECT_EQ(r.shared.llm_notifier->status(), llm_classification::LlmClassificationErrorStatus::failure(true));
    r.fail(/*transient=*/false);
    EXPECT_EQ(r.shared.llm_notifier->status(), llm_classification::LlmClassificationErrorStatus::failure(false));
    EXPECT_EQ(r.event_names(),
              (std::vector<std::string>{"tracking-status-changed off", "tracking-status-changed off"}));
    EXPECT_EQ(r.hooks_log->take(), (std::vector<std::string>{"tray 0", "tray 0"}));

    // The answer that ends it resumes tracking with its own session.
    r.clear();
    EXPECT_TRUE(r.shared.flags.tracking->load());
    EXPECT_FALSE(r.shared.flags.llm_failed->load());
    EXPECT_FALSE(r.shared.flags.paused_by_llm->load());
    EXPECT_EQ(r.event_names(),
              (std::vector<std::string>{"llm-classification-recovered", "tracking-status-changed on"}));
    EXPECT_EQ(r.hooks_log->take(), (std::vector<std::string>{"tray 1"}));
    EXPECT_EQ(r.sources(), (std::vector<std::string>{"startup_restore closed", "llm_recovery open"}));

    // A new period starting transient: its event, no alert.
    r.fail(/*transient=*/true);
    EXPECT_EQ(r.event_names(),
              (std::vector<std::string>{"llm-classification-failed transient", "tracking-status-changed off"}));
    EXPECT_EQ(r.hooks_log->take(), (std::vector<std::string>{"tray 0"}));
}

TEST(LlmFailureState, AFailureWhileTrackingIsOffRecoversWithoutResuming) {
    FailureRig r;
    r.shared.flags.tracking->store(false);
    r.fail(/*transient=*/false);
    EXPECT_FALSE(r.shared.flags.paused_by_llm->load());
    r.event_names();
    r.hooks_log->take();

    r.clear();
    EXPECT_FALSE(r.shared.flags.tracking->load());
    EXPECT_FALSE(r.shared.flags.llm_failed->load());
    EXPECT_EQ(r.event_names(),
              (std::vector<std::string>{"llm-classification-recovered", "tracking-status-changed off"}));
    // The failure closed the open session; the recovery opened none.
    EXPECT_EQ(r.sources(), (std::vector<std::string>{"startup_restore closed"}));
}

TEST(LlmFailureState, ARecoveryWithoutAFailureAndCallsWithoutAHandle) {
    FailureRig r;
    r.clear();
    EXPECT_TRUE(r.events.take().empty());
    EXPECT_TRUE(r.hooks_log->take().empty());
    EXPECT_TRUE(r.shared.flags.tracking->load());

    // Without a handle: flags, notifier and sessions move; no status event, no tray.
    r.fail(/*transient=*/false, /*with_handle=*/false);
    EXPECT_TRUE(r.shared.flags.llm_failed->load());
    EXPECT_EQ(r.event_names(), (std::vector<std::string>{"llm-classification-failed empty"}));
    EXPECT_EQ(r.hooks_log->take(), (std::vector<std::string>{"empty_alert"}));
    r.clear(/*with_handle=*/false);
    EXPECT_TRUE(r.shared.flags.tracking->load());
    EXPECT_EQ(r.event_names(), (std::vector<std::string>{"llm-classification-recovered"}));
    EXPECT_TRUE(r.hooks_log->take().empty());
    EXPECT_EQ(r.sources(), (std::vector<std::string>{"startup_restore closed", "llm_recovery open"}));
}

}  // namespace
