// The tracking status: the reason table, the page's pause and resume with its
// refusals, and the pause for a missing Screen Recording permission.
#include <gtest/gtest.h>

#include "app/hooks.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/tracking_status.hpp"
#include "tracking_test_support.hpp"

namespace {

using tracking::TrackingStatus;
using tracking_test::HomeWithDatabase;
using Session = HomeWithDatabase::Session;
namespace texts = tracking::texts;

struct Flags {
    bool blocked = false, settings = false, transient = false, llm = false, llm_transient = false;
};

void apply(const app::SharedState& s, const Flags& f) {
    s.tray.screen_capture_blocked->store(f.blocked);
    s.tray.capture_settings_error->store(f.settings);
    s.tray.capture_transient->store(f.transient);
    s.tray.llm_failed->store(f.llm);
    s.tray.llm_transient->store(f.llm_transient);
}

TEST(TrackingStatusFromFlags, TheFirstConditionThatHoldsGivesTheReason) {
    tracking_test::CollectorMarks marks;
    struct Case {
        const char* name;
        Flags flags;
        bool access;
        bool blocked;
        std::string_view reason;
        int access_checks;
    };
    const Case cases[] = {
        {"nothing set", {}, true, false, "", 1},
        {"no screen access", {}, false, true, texts::kScreenRecordingPermission, 1},
        {"blocked, transient and settings", {true, true, true}, true, true, texts::kCaptureTransient, 0},
        {"blocked with settings error", {true, true, false}, true, true, texts::kCaptureSettings, 0},
        {"blocked", {true}, false, true, texts::kScreenRecordingPermission, 0},
        {"blocked outranks an AI failure", {true, false, false, true, false}, true, true,
         texts::kScreenRecordingPermission, 0},
        {"transient AI failure does not block", {false, false, false, true, true}, false, false, texts::kLlmTransient,
         0},
        {"AI failure", {false, false, false, true, false}, false, true, texts::kLlmEmptyOutput, 0},
        {"transient marks alone mean nothing", {false, true, true, false, true}, true, false, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = tracking_test::fresh_state();
        apply(s, c.flags);
        platform::fake::FakeScreenAccess access;
        access.granted = c.access;
        const TrackingStatus status = tracking::tracking_status_from_flags(s.flags.tracking, s.tray, access);
        EXPECT_TRUE(status.is_tracking);
        EXPECT_EQ(status.resume_blocked, c.blocked);
        EXPECT_EQ(status.resume_blocked_reason, c.reason);
        EXPECT_FALSE(status.collector_stalled);
        EXPECT_EQ(access.checks.load(), c.access_checks);
    }
}

TEST(TrackingStatusFromFlags, CarriesTheTrackingFlagAndTheStalledMarkAsJson) {
    tracking_test::CollectorMarks marks;
    auto s = tracking_test::fresh_state();
    platform::fake::FakeScreenAccess access;
    s.flags.tracking->store(false);
    tracking::COLLECTOR_STALLED.store(true);
    const TrackingStatus status = tracking::tracking_status_from_flags(s.flags.tracking, s.tray, access);
    EXPECT_EQ(util::json::dump_compact(tracking::to_json(status)),
              R"({"is_tracking":false,"resume_blocked":false,"resume_blocked_reason":"","collector_stalled":true})");
}

// A paused program on a temporary database: the page asks to resume or pause.
class SetTrackingStatus : public ::testing::Test {
protected:
    void SetUp() override {
        state.flags.tracking->store(false);
        home.add_session("2027-01-15T07:00:00+00:00", "2027-01-15T07:30:00+00:00", "startup_restore");
    }
    TrackingStatus request(bool on) {
        return tracking::set_tracking_status(events.handle(), state.flags.tracking, state.tray, on,
                                             tracking::TrackingServices{*hooks, access, clock});
    }

    test::TimeZone utc{"UTC"};
    HomeWithDatabase home;
    tracking_test::CollectorMarks marks;
    app::SharedState state = tracking_test::fresh_state();
    std::shared_ptr<tracking_test::HookLog> log = std::make_shared<tracking_test::HookLog>();
    std::shared_ptr<tracking::Hooks> hooks = tracking_test::recording_hooks(log);
    tracking_test::EventLog events;
    platform::fake::FakeScreenAccess access;
    test::FakeClock clock;  // 2027-01-15T08:00:00Z
    const Session kEarlier{"2027-01-15T07:00:00+00:00", "2027-01-15T07:30:00+00:00",
                           "startup_restore"};
};

TEST_F(SetTrackingStatus, RefusalsShowTheirAlertChangeNothingAndRefreshTheTray) {
    struct Case {
        const char* name;
        Flags flags;
        bool access;
        std::vector<std::string> calls;
        std::string_view reason;
    };
    const Case cases[] = {
        {"blocked, transient", {true, false, true}, true, {"tray 0"}, texts::kCaptureTransient},
        {"blocked, settings and transient", {true, true, true}, true, {"tray 0"}, texts::kCaptureTransient},
        {"blocked, settings", {true, true, false}, true,
         {"alert Tracking Stopped — Settings Required", "tray 0"}, texts::kCaptureSettings},
        {"blocked", {true}, true, {"alert Screen Recording Required", "tray 0"}, texts::kScreenRecordingPermission},
        {"AI failure", {false, false, false, true, false}, true, {"empty_alert", "tray 0"}, texts::kLlmEmptyOutput},
        {"no screen access", {}, false, {"alert Screen Recording Required", "tray 0"},
         texts::kScreenRecordingPermission},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(state, c.flags);
        access.granted = c.access;
        const TrackingStatus status = request(true);
        EXPECT_EQ(log->take(), c.calls);
        EXPECT_TRUE(events.take().empty());
        EXPECT_FALSE(state.flags.tracking->load());
        EXPECT_EQ(home.sessions(), std::vector<Session>{kEarlier});
        EXPECT_EQ(status, (TrackingStatus{false, true, std::string(c.reason), false}));
        // The flags themselves are left as they were.
        EXPECT_EQ(state.tray.screen_capture_blocked->load(), c.flags.blocked);
        EXPECT_EQ(state.tray.llm_failed->load(), c.flags.llm);
        EXPECT_FALSE(state.tray.paused_by_capture->load());
    }
}

TEST_F(SetTrackingStatus, ResumeOpensAToggleSessionThenStoresTheFlagAndTellsThePage) {
    const TrackingStatus status = request(true);
    EXPECT_EQ(status, (TrackingStatus{true, false, "", false}));
    EXPECT_TRUE(state.flags.tracking->load());
    EXPECT_EQ(log->take(), std::vector<std::string>{"tray 1"});
    EXPECT_EQ(events.take(), std::vector<std::string>{R"(tracking-status-changed {"is_tracking":true,)"
                                                      R"("resume_blocked":false,"resume_blocked_reason":"",)"
                                                      R"("collector_stalled":false})"});
    EXPECT_EQ(home.sessions(),
              (std::vector<Session>{kEarlier, {"2027-01-15T08:00:00+00:00", std::nullopt, "toggle"}}));

    // Resuming again while tracking opens no second session.
    clock.advance(std::chrono::minutes(5));
    request(true);
    EXPECT_EQ(home.sessions().size(), 2u);
}

TEST_F(SetTrackingStatus, ATransientAiFailureIsClearedBeforeTheResume) {
    apply(state, {false, false, false, true, true});
    state.tray.paused_by_llm->store(true);
    const TrackingStatus status = request(true);
    EXPECT_EQ(log->take(), (std::vector<std::string>{"clear_llm", "tray 1"}));
    EXPECT_EQ(status, (TrackingStatus{true, false, "", false}));
    EXPECT_FALSE(state.tray.llm_failed->load());
    EXPECT_EQ(home.sessions().back(), (Session{"2027-01-15T08:00:00+00:00", std::nullopt, "toggle"}));
}

TEST_F(SetTrackingStatus, WithTheProgramsHooksAResumeEndingAnAiPauseKeepsItsRecoverySession) {
    // Clearing a failure that paused tracking resumes it with a session of
    // its own, which the page's request then finds open.
    app::install_hooks(state);
    for (bool paused_by_llm : {true, false}) {
        SCOPED_TRACE(paused_by_llm ? "paused by the AI failure" : "paused by the user");
        tracking::close_tracking_session_safe(home.db(), "2027-01-15T07:59:00+00:00");
        state.flags.tracking->store(false);
        apply(state, {false, false, false, true, true});
        state.tray.paused_by_llm->store(paused_by_llm);
        const TrackingStatus status =
            tracking::set_tracking_status(events.handle(), state.flags.tracking, state.tray, true,
                                          tracking::TrackingServices{*state.hooks, access, clock});
        EXPECT_EQ(status, (TrackingStatus{true, false, "", false}));
        EXPECT_FALSE(state.tray.llm_failed->load());
        EXPECT_FALSE(state.tray.paused_by_llm->load());
        // (The recovery session takes the real clock's time.)
        const Session last = home.sessions().back();
        EXPECT_EQ(last.source, paused_by_llm ? "llm_recovery" : "toggle");
        EXPECT_FALSE(last.ended_at);
        EXPECT_EQ(home.sessions().size(), paused_by_llm ? 2u : 3u);
    }
}

TEST_F(SetTrackingStatus, PauseClosesTheSessionAndLeavesThePauseMarksAlone) {
    request(true);
    log->take();
    events.take();
    state.tray.paused_by_capture->store(true);
    state.tray.paused_by_llm->store(true);
    clock.advance(std::chrono::minutes(10));
    const TrackingStatus status = request(false);
    EXPECT_FALSE(status.is_tracking);
    EXPECT_FALSE(state.flags.tracking->load());
    EXPECT_EQ(home.sessions().back(),
              (Session{"2027-01-15T08:00:00+00:00", "2027-01-15T08:10:00+00:00", "toggle"}));
    EXPECT_EQ(log->take(), std::vector<std::string>{"tray 0"});
    EXPECT_EQ(events.take().size(), 1u);
    EXPECT_TRUE(state.tray.paused_by_capture->load());
    EXPECT_TRUE(state.tray.paused_by_llm->load());

    // A pause with no open session changes no row and still tells the page.
    const auto before = home.sessions();
    request(false);
    EXPECT_EQ(home.sessions(), before);
    EXPECT_EQ(events.take().size(), 1u);
}

TEST_F(SetTrackingStatus, WithoutAHomeFolderNoSessionIsWrittenButTheFlagChanges) {
    test::EnvVar no_home("HOME", std::nullopt);
    const TrackingStatus status = request(true);
    EXPECT_TRUE(status.is_tracking);
    EXPECT_TRUE(state.flags.tracking->load());
}

TEST_F(SetTrackingStatus, PermissionFailureAtStartStopsTrackingClosesTheSessionAndAlerts) {
    struct Case {
        const char* name;
        Flags flags;
        bool mark_paused;
        bool show_alert;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"plain", {}, true, true, {"tray 0", "alert Screen Recording Required"}},
        {"settings error", {false, true, false}, true, true, {"tray 0", "alert Tracking Stopped — Settings Required"}},
        {"transient: no alert", {false, true, true}, false, true, {"tray 0"}},
        {"alert not asked", {}, true, false, {"tray 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = tracking_test::fresh_state();
        apply(state, c.flags);
        home.add_session("2027-01-15T07:45:00+00:00", std::nullopt, "startup_restore");
        tracking::pause_tracking_for_permission_failure(events.handle(), state.flags.tracking, state.tray,
                                                        c.mark_paused, c.show_alert,
                                                        tracking::TrackingServices{*hooks, access, clock});
        EXPECT_EQ(log->take(), c.calls);
        EXPECT_FALSE(state.flags.tracking->load());
        EXPECT_TRUE(state.tray.screen_capture_blocked->load());
        EXPECT_EQ(state.tray.paused_by_capture->load(), c.mark_paused);
        EXPECT_EQ(home.sessions().back().ended_at, "2027-01-15T08:00:00+00:00");
        const auto sent = events.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find(R"("is_tracking":false,"resume_blocked":true)"), std::string::npos) << sent[0];
    }

    // Without a handle: no event and no tray refresh, the rest as usual.
    state = tracking_test::fresh_state();
    tracking::pause_tracking_for_permission_failure({}, state.flags.tracking, state.tray, true, true,
                                                    tracking::TrackingServices{*hooks, access, clock});
    EXPECT_EQ(log->take(), std::vector<std::string>{"alert Screen Recording Required"});
    EXPECT_FALSE(state.flags.tracking->load());
}

}  // namespace
