// The watchdog's passes with the clock given by the test.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_screen_access.hpp"
#include "storage/snapshots.hpp"
#include "support/test_support.hpp"
#include "tracking/watchdog.hpp"
#include "tracking_test_support.hpp"

namespace {

using tracking::watchdog::Judge;

constexpr std::int64_t kT0 = 1'800'000'000'000;  // Unix milliseconds

TEST(WatchdogJudge, StallsOnlyAfterMoreThan180Seconds) {
    struct Case {
        const char* name;
        std::int64_t heartbeat_age_ms;
        bool stalled;
    };
    const Case cases[] = {
        {"fresh", 400, false},
        {"exactly 180 s", 180'000, false},
        {"180.001 s", 180'001, true},
        {"180.5 s", 180'500, true},
        {"clock set back an hour: negative age", -3'600'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stalled{false};
        Judge judge{kT0 - 5'000};
        const auto change = judge.pass(kT0, kT0 - c.heartbeat_age_ms, stalled);
        EXPECT_EQ(stalled.load(), c.stalled);
        EXPECT_EQ(change, c.stalled ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(judge.previous_ms, kT0);
    }
}

TEST(WatchdogJudge, NoHeartbeatNeverStalls) {
    std::atomic<bool> stalled{false};
    Judge judge{kT0};
    for (int pass = 1; pass <= 1000; ++pass) {
        EXPECT_EQ(judge.pass(kT0 + pass * 5'000, 0, stalled), std::nullopt);
    }
    EXPECT_FALSE(stalled.load());
}

TEST(WatchdogJudge, AJumpOfMoreThan35SecondsSkipsOnePass) {
    std::atomic<bool> stalled{false};
    const std::int64_t heartbeat = kT0;
    Judge judge{kT0};
    // Woken after an hour's sleep: the old heartbeat is not judged.
    const std::int64_t woke = kT0 + 3'600'000;
    EXPECT_EQ(judge.pass(woke, heartbeat, stalled), std::nullopt);
    EXPECT_FALSE(stalled.load());
    EXPECT_EQ(judge.previous_ms, woke);
    // The loop wrote a heartbeat meanwhile: still nothing.
    EXPECT_EQ(judge.pass(woke + 5'000, woke + 2'000, stalled), std::nullopt);
    EXPECT_FALSE(stalled.load());
    // 35 s exactly is no jump; the stale heartbeat is judged.
    Judge other{kT0 + 200'000 - 35'000};
    EXPECT_EQ(other.pass(kT0 + 200'000, heartbeat, stalled), std::optional<bool>(true));
    // 35.001 s is a jump.
    std::atomic<bool> fresh{false};
    Judge jumped{kT0 + 200'000 - 35'001};
    EXPECT_EQ(jumped.pass(kT0 + 200'000, heartbeat, fresh), std::nullopt);
    EXPECT_FALSE(fresh.load());
}

TEST(WatchdogPass, OneLineAndOneEventPerChange) {
    tracking_test::CollectorMarks marks;
    auto state = tracking_test::fresh_state();
    auto log = std::make_shared<tracking_test::HookLog>();
    tracking_test::EventLog events;
    auto access = std::make_shared<platform::fake::FakeScreenAccess>();
    const tracking::watchdog::Watch watch{events.handle(), state.flags.tracking, state.tray,
                                          tracking_test::recording_hooks(log), access};

    tracking::COLLECTOR_HEARTBEAT_MILLIS.store(kT0);
    Judge judge{kT0};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::int64_t now = kT0;
    for (int pass = 0; pass < 60; ++pass) {  // five minutes without a heartbeat
        now += 5'000;
        tracking::watchdog::run_pass(judge, now, watch);
    }
    const std::string stalled_err = testing::internal::GetCapturedStderr();
    const std::string stalled_out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stalled_err, "[Watchdog] Collection loop unresponsive for 185s — flagging stalled state\n");
    EXPECT_EQ(stalled_out, "");
    EXPECT_TRUE(tracking::COLLECTOR_STALLED.load());
    auto sent = events.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("collector_stalled":true)"), std::string::npos) << sent[0];
    EXPECT_EQ(log->take(), std::vector<std::string>{"tray 1"});

    // The loop comes back.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 3; ++pass) {
        now += 5'000;
        tracking::COLLECTOR_HEARTBEAT_MILLIS.store(now - 300);
        tracking::watchdog::run_pass(judge, now, watch);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Watchdog] Collection loop recovered\n");
    EXPECT_FALSE(tracking::COLLECTOR_STALLED.load());
    sent = events.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("collector_stalled":false)"), std::string::npos) << sent[0];
    EXPECT_EQ(log->take(), std::vector<std::string>{"tray 1"});
}

TEST(WatchdogPass, StartsTheDaysSnapshotWhenTheLocalDateChanges) {
    test::TimeZone utc("UTC");
    // 2027-01-15 23:59:50 UTC.
    test::FakeClock clock(util::time::Instant(std::chrono::seconds(1'800'057'590)));
    int starts = 0;
    auto state = tracking_test::fresh_state();
    tracking_test::EventLog events;
    auto snapshots = std::make_shared<storage::db_health::DailyBackupWatch>("/nowhere/tarnwick.db", clock, [&] {
        ++starts;
        return true;
    });
    const tracking::watchdog::Watch watch{events.handle(), state.flags.tracking, state.tray, nullptr,
                                          std::make_shared<platform::fake::FakeScreenAccess>(), snapshots};

    tracking::COLLECTOR_HEARTBEAT_MILLIS.store(0);
    Judge judge{util::time::unix_millis(clock.now())};
    const std::vector<int> expected = {0, 1, 1, 1};  // starts after each pass: 23:59:55, then past midnight
    for (std::size_t pass = 0; pass < expected.size(); ++pass) {
        clock.advance(std::chrono::seconds(5));
        tracking::watchdog::run_pass(judge, util::time::unix_millis(clock.now()), watch);
        EXPECT_EQ(starts, expected[pass]) << "pass " << pass;
    }
    EXPECT_TRUE(events.take().empty());
}

}  // namespace
