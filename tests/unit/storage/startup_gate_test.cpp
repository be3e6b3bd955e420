// The database checked at start on a thread of its own: every connection
// waits until the check and start-up's own first steps are done, while the
// checking thread passes; a damaged file is quarantined before anyone else
// opens it; the gate opens even when a step fails.
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "data_home.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "support/test_support.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace {

namespace health = storage::db_health;
using storage_test::DataHomeTest;
using storage_test::scalar;

using StartupGateTest = DataHomeTest;

constexpr auto kStillWaiting = std::chrono::milliseconds(150);

// Opens the gate when a test leaves early, so that no waiter is left behind.
struct OpenGateAtEnd {
    ~OpenGateAtEnd() { health::open_startup_gate(); }
};

TEST_F(StartupGateTest, ConnectionsWaitWhileTheGateIsClosedButTheCheckingThreadPasses) {
    ASSERT_TRUE(util::fs::create_dirs(data_dir()).ok());
    EXPECT_TRUE(health::startup_gate_open());
    health::close_startup_gate();
    EXPECT_FALSE(health::startup_gate_open());

    auto waiter = std::async(std::launch::async, [&] {
        auto db = health::open_connection(db_file());
        return scalar(db, "SELECT 7");
    });
    OpenGateAtEnd guard;
    EXPECT_EQ(waiter.wait_for(kStillWaiting), std::future_status::timeout);
    {
        health::StartupGatePass pass;
        auto db = health::open_connection(db_file());
        EXPECT_EQ(scalar(db, "SELECT 1"), 1);
    }
    EXPECT_EQ(waiter.wait_for(kStillWaiting), std::future_status::timeout);

    health::open_startup_gate();
    EXPECT_EQ(waiter.get(), 7);
}

TEST_F(StartupGateTest, BackgroundStartUpRunsItsStepsBeforeAnyoneElseOpensTheFile) {
    // A damaged file from the previous run.
    ASSERT_TRUE(util::fs::create_dirs(data_dir()).ok());
    std::string junk(8192, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
    test::write_text(db_file(), "SQLite format 3" + junk);

    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> step_ran{false};
    testing::internal::CaptureStderr();
    const auto path = storage::initialize_database_in_background([&](const std::filesystem::path& p) {
        // Start-up's own first step sees the checked, prepared database.
        auto db = health::open_connection(p);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 0);
        released.wait();
        step_ran = true;
    });
    EXPECT_EQ(path, db_file());

    auto user = std::async(std::launch::async, [&] {
        auto db = health::open_connection(db_file());
        EXPECT_TRUE(step_ran.load());
        return scalar(db, "SELECT COUNT(*) FROM tracking_sessions");
    });
    OpenGateAtEnd guard;
    EXPECT_EQ(user.wait_for(kStillWaiting), std::future_status::timeout);
    EXPECT_FALSE(health::startup_gate_open());
    release.set_value();
    EXPECT_EQ(user.get(), 0);
    EXPECT_TRUE(health::startup_gate_open());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DB Repair]"), std::string::npos) << err;
    EXPECT_TRUE(health::db_health_status().repaired_this_session);
    EXPECT_FALSE(std::filesystem::is_empty(data_dir() / "corrupted-backups"));
}

TEST_F(StartupGateTest, TheHealthAnswerWaitsForTheCheckAndTellsItsOutcome) {
    // A damaged file from the previous run, not yet checked.
    ASSERT_TRUE(util::fs::create_dirs(data_dir()).ok());
    test::write_text(db_file(), std::string(8192, 'z'));
    health::close_startup_gate();
    OpenGateAtEnd guard;

    auto answer = std::async(std::launch::async, [] { return health::get_db_health_json(); });
    EXPECT_EQ(answer.wait_for(kStillWaiting), std::future_status::timeout);
    testing::internal::CaptureStderr();
    std::optional<std::string> quarantined;
    {
        health::StartupGatePass pass;
        quarantined = health::check_and_repair_at_startup(db_file());
    }
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(quarantined);
    EXPECT_EQ(answer.wait_for(kStillWaiting), std::future_status::timeout);

    health::open_startup_gate();
    util::json::Value expected = util::json::Value::object();
    expected["repaired_this_session"] = true;
    expected["corrupted_backup_path"] = *quarantined;
    EXPECT_EQ(util::json::parse(answer.get()).value(), expected);
}

TEST_F(StartupGateTest, TheGateOpensWhenAStartUpStepFails) {
    testing::internal::CaptureStderr();
    storage::initialize_database_in_background([](const std::filesystem::path&) { throw std::runtime_error("boom"); });
    auto db = health::open_connection(db_file());  // does not wait for ever
    EXPECT_TRUE(health::startup_gate_open());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[DB] initialization failed: boom"), std::string::npos);
}

}  // namespace
