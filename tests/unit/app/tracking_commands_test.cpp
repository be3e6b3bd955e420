// The tracking commands through the dispatcher.
#include <gtest/gtest.h>

#include <deque>

#include "app/dispatcher.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "tracking/tracking_status.hpp"
#include "unit/tracking/tracking_test_support.hpp"

namespace {

using app::dispatcher::Answer;

class InlineExecutor final : public app::dispatcher::Executor {
public:
    void post(std::function<void()> work) override { work(); }
};

class TrackingCommands : public ::testing::Test {
protected:
    TrackingCommands() {
        state.hooks = tracking_test::recording_hooks(log);
        managed = app::dispatcher::managed_values(state);
        dispatcher = std::make_unique<app::dispatcher::Dispatcher>(
            app::dispatcher::command_table(),
            app::dispatcher::Context{events.handle(), managed, std::make_shared<platform::fake::FakeSecretStore>(),
                                     &clock, access},
            commands, commands);
    }
    Answer call(const std::string& name, const std::string& args = "{}") {
        std::optional<Answer> answer;
        EXPECT_TRUE(dispatcher->handle(name, util::json::parse(args).value(), [&](Answer a) { answer = a; }));
        return answer.value_or(util::make_error("no answer"));
    }

    test::TimeZone utc{"UTC"};
    tracking_test::HomeWithDatabase home;
    tracking_test::CollectorMarks marks;
    std::shared_ptr<tracking_test::HookLog> log = std::make_shared<tracking_test::HookLog>();
    tracking_test::EventLog events;
    app::SharedState state = tracking_test::fresh_state();
    std::shared_ptr<platform::fake::FakeScreenAccess> access = std::make_shared<platform::fake::FakeScreenAccess>();
    test::FakeClock clock;
    std::shared_ptr<app::dispatcher::ManagedValues> managed;
    InlineExecutor commands;
    std::unique_ptr<app::dispatcher::Dispatcher> dispatcher;
};

TEST_F(TrackingCommands, GetTrackingStatusReadsTheFlagsAndChangesNothing) {
    EXPECT_EQ(call("get_tracking_status").value(),
              R"({"is_tracking":true,"resume_blocked":false,"resume_blocked_reason":"","collector_stalled":false})");
    state.tray.llm_failed->store(true);
    state.tray.llm_transient->store(true);
    const auto answer = call("get_tracking_status");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(util::json::parse(*answer).value()["resume_blocked_reason"], std::string(tracking::texts::kLlmTransient));
    EXPECT_TRUE(log->take().empty());
    EXPECT_TRUE(events.take().empty());
}

TEST_F(TrackingCommands, SetTrackingStatusPausesAndResumes) {
    const auto paused = call("set_tracking_status", R"({"tracking":false})");
    ASSERT_TRUE(paused.ok()) << paused.error();
    EXPECT_EQ(*paused,
              R"({"is_tracking":false,"resume_blocked":false,"resume_blocked_reason":"","collector_stalled":false})");
    EXPECT_FALSE(state.flags.tracking->load());
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(call("set_tracking_status", R"({"tracking":true})").ok());
    EXPECT_TRUE(state.flags.tracking->load());
    EXPECT_EQ(home.sessions(), (std::vector<tracking_test::HomeWithDatabase::Session>{
                                   {"2027-01-15T08:00:30+00:00", std::nullopt, "toggle"}}));
    EXPECT_EQ(log->take(), (std::vector<std::string>{"tray 0", "tray 1"}));
    EXPECT_EQ(events.take().size(), 2u);
}

TEST_F(TrackingCommands, SetTrackingStatusWithoutItsArgumentChangesNothing) {
    for (const char* args : {"{}", R"({"tracking":null})", R"({"tracking":"false"})", R"({"tracking":0})"}) {
        SCOPED_TRACE(args);
        const auto answer = call("set_tracking_status", args);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().rfind("invalid args `tracking` for command `set_tracking_status`: ", 0), 0u)
            << answer.error();
    }
    EXPECT_TRUE(state.flags.tracking->load());
    EXPECT_TRUE(log->take().empty());
    EXPECT_TRUE(events.take().empty());
}

TEST_F(TrackingCommands, TheListsOfSessionsAndWindowsAnswerAsJson) {
    home.add_session("2027-01-15T07:00:00+00:00", "2027-01-15T07:30:00+00:00", "toggle");
    EXPECT_EQ(call("get_tracking_sessions", R"({"period":"daily"})").value(),
              R"([{"started_at":"2027-01-15T07:00:00+00:00","paused_at":"2027-01-15T07:30:00+00:00",)"
              R"("total_seconds":1800,"source":"toggle"}])");
    EXPECT_EQ(call("get_tracking_sessions", R"({"period":"daily","dayShift":1})").value(), "[]");
    EXPECT_EQ(call("get_window_activities", R"({"period":"weekly","dayShift":null,"limit":5,"appFilter":null,)"
                                            R"("unrelatedOnly":true})")
                  .value(),
              "[]");
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"get_tracking_sessions", R"({"dayShift":0})",
         "invalid args `period` for command `get_tracking_sessions`: command get_tracking_sessions missing required "
         "key period"},
        {"get_tracking_sessions", R"({"period":"daily","dayShift":9223372036854775807})",
         "Day shift out of range: 9223372036854775807"},
        {"get_window_activities", R"({"period":"daily","limit":-1})", nullptr},
        {"get_window_activities", R"({"period":"daily","dayShift":"1"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto answer = call(c.name, c.args);
        ASSERT_FALSE(answer.ok());
        if (c.error) {
            EXPECT_EQ(answer.error(), c.error);
        }
    }
}

}  // namespace
