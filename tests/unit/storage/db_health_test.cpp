#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "data_home.hpp"
#include "lock_hook_vfs.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "support/test_support.hpp"
#include "util/fs.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace {

namespace health = storage::db_health;
using storage_test::DataHomeTest;
using storage_test::mode_of;
using storage_test::scalar;

using storage_test::kFixedNow;

class DbHealthTest : public DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        ASSERT_TRUE(util::fs::create_dirs(data_dir()).ok());
    }
    std::filesystem::path quarantine(const std::string& name) const { return data_dir() / "corrupted-backups" / name; }

    test::TimeZone utc_{"UTC"};
    test::FakeClock clock_{kFixedNow};
};

TEST_F(DbHealthTest, OpenConnectionCreatesPrivateFileWithBusyTimeoutAndFullSync) {
    auto db = health::open_connection(db_file());
    EXPECT_EQ(mode_of(db_file()), 0600u);
    EXPECT_EQ(scalar(db, "PRAGMA busy_timeout;"), 5000);
    EXPECT_EQ(scalar(db, "PRAGMA synchronous;"), 2);
}

TEST_F(DbHealthTest, HealthyRunAnswersFalseAndNull) {
    EXPECT_EQ(health::get_db_health_json(), R"({"repaired_this_session":false,"corrupted_backup_path":null})");
}

TEST_F(DbHealthTest, QuarantineMovesFileAndExistingSideFilesUnderStampedNames) {
    test::write_text(db_file(), "db");
    test::write_text(data_dir() / "tarnwick.db-wal", "wal");

    testing::internal::CaptureStderr();
    EXPECT_TRUE(health::repair_if_corrupted(db_file(), "capture_repo::insert", clock_));
    std::string err = testing::internal::GetCapturedStderr();

    const auto moved = quarantine("tarnwick.db.corrupt-20270115-080000");
    EXPECT_EQ(test::read_text(moved), "db");
    EXPECT_EQ(test::read_text(quarantine("tarnwick.db-wal.corrupt-20270115-080000")), "wal");
    EXPECT_FALSE(std::filesystem::exists(quarantine("tarnwick.db-shm.corrupt-20270115-080000")));
    EXPECT_FALSE(std::filesystem::exists(db_file()));
    EXPECT_EQ(err, "[DB Repair] capture_repo::insert: corrupted database quarantined at " + moved.string() +
                       " — a fresh database will be created. Prior data can still be recovered from that file with "
                       "`sqlite3 <path> .recover`.\n");
    EXPECT_EQ(health::get_db_health_json(),
              R"({"repaired_this_session":true,"corrupted_backup_path":")" + moved.string() + "\"}");
}

TEST_F(DbHealthTest, GuardRefusesAttemptsWithinThirtySeconds) {
    test::write_text(db_file(), "first");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(health::repair_if_corrupted(db_file(), "wal_checkpoint", clock_));
    test::write_text(db_file(), "second");
    clock_.advance(std::chrono::seconds(10));
    EXPECT_FALSE(health::repair_if_corrupted(db_file(), "wal_checkpoint", clock_));
    EXPECT_EQ(test::read_text(db_file()), "second");
    clock_.advance(std::chrono::seconds(21));
    EXPECT_TRUE(health::repair_if_corrupted(db_file(), "wal_checkpoint", clock_));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(health::last_backup_path(), quarantine("tarnwick.db.corrupt-20270115-080031").string());
}

TEST_F(DbHealthTest, MissingFileFailsSilentlyAndStillArmsTheGuard) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(health::repair_if_corrupted(db_file(), "open_session", clock_));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(health::REPAIRED_THIS_SESSION.load());
    test::write_text(db_file(), "now here");
    clock_.advance(std::chrono::seconds(29));
    EXPECT_FALSE(health::repair_if_corrupted(db_file(), "open_session", clock_));
    EXPECT_TRUE(std::filesystem::exists(db_file()));
}

TEST_F(DbHealthTest, ConcurrentReportsQuarantineOnce) {
    test::write_text(db_file(), "db");
    std::atomic<int> moved{0};
    std::vector<std::thread> threads;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (health::repair_if_corrupted(db_file(), "get_dashboard_data", clock_)) ++moved;
        });
    }
    for (auto& t : threads) t.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(moved.load(), 1);
}

struct ErrorCase {
    const char* text;
    bool quarantines;
};

class CorruptionTextTest : public DbHealthTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(CorruptionTextTest, OnlyTextsNamingCorruptionMoveTheFile) {
    test::write_text(db_file(), "db");
    testing::internal::CaptureStderr();
    health::handle_possible_corruption(db_file(), GetParam().text, "get_tracking_sessions");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(!std::filesystem::exists(db_file()), GetParam().quarantines);
    EXPECT_EQ(health::REPAIRED_THIS_SESSION.load(), GetParam().quarantines);
}

INSTANTIATE_TEST_SUITE_P(Texts, CorruptionTextTest,
                         testing::Values(ErrorCase{"database disk image is malformed", true},
                                         ErrorCase{"DATABASE DISK IMAGE IS MALFORMED", true},
                                         ErrorCase{"file is not a database", true},
                                         ErrorCase{"SQLite_Corrupt at page 4", true},
                                         ErrorCase{"Disk Image trouble", true},
                                         ErrorCase{"database is locked", false},
                                         ErrorCase{"database table is locked", false},
                                         ErrorCase{"no such table: reports", false},
                                         ErrorCase{"UNIQUE constraint failed: reports.report_type", false},
                                         ErrorCase{"out of memory", false},
                                         ErrorCase{"unable to open database file", false}));

TEST_F(DbHealthTest, StartupCheckPassesHealthyAndMissingFiles) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(health::check_and_repair_at_startup(db_file()), std::nullopt);
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    EXPECT_EQ(health::check_and_repair_at_startup(db_file()), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::filesystem::exists(db_file()));
}

TEST_F(DbHealthTest, StartupCheckQuarantinesDamagedPages) {
    {
        auto db = util::sqlite::Connection::open(db_file());
        db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT); CREATE INDEX t_body ON t(body);");
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                "INSERT INTO t (body) SELECT printf('%0200d', i) FROM n");
    }
    // Scribble over the pages after the first two (table and index pages).
    std::string bytes = test::read_text(db_file());
    ASSERT_GT(bytes.size(), 6u * 4096);
    for (std::size_t i = 2 * 4096; i < 6 * 4096; ++i) bytes[i] = static_cast<char>(i * 7);
    test::write_text(db_file(), bytes);

    testing::internal::CaptureStderr();
    auto backup = health::check_and_repair_at_startup(db_file());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(backup.has_value());
    EXPECT_FALSE(std::filesystem::exists(db_file()));
    EXPECT_EQ(test::read_text(*backup), bytes);
}

TEST_F(DbHealthTest, StartupCheckLeavesBusyDatabaseInPlace) {
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    health::release_idle_connection();
    auto holder = util::sqlite::Connection::open(db_file(), false);
    holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                "INSERT INTO tracking_sessions (started_at) VALUES ('x');");

    testing::internal::CaptureStderr();
    auto backup = health::check_and_repair_at_startup(db_file());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(backup, std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(db_file()));
    EXPECT_FALSE(health::REPAIRED_THIS_SESSION.load());
    EXPECT_NE(err.find("could not run"), std::string::npos) << err;
    EXPECT_NE(err.find("database is locked"), std::string::npos) << err;
    holder.exec("COMMIT;");
}

TEST_F(DbHealthTest, StartupCheckWaitsForALockHeldBriefly) {
    // Another connection (a crash recovery, a reader of the file) holds the
    // file for a moment as the program starts: the check waits its turn.
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    health::release_idle_connection();
    std::promise<void> locked;
    std::thread holder([&] {
        auto db = util::sqlite::Connection::open(db_file(), false);
        db.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                "INSERT INTO tracking_sessions (started_at) VALUES ('x');");
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        db.exec("COMMIT;");
    });
    locked.get_future().wait();

    testing::internal::CaptureStderr();
    auto backup = health::check_and_repair_at_startup(db_file());
    std::string err = testing::internal::GetCapturedStderr();
    holder.join();
    EXPECT_EQ(backup, std::nullopt);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(health::REPAIRED_THIS_SESSION.load());
}

TEST_F(DbHealthTest, StartupCheckLeavesUnreadableDatabaseInPlace) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make_unreadable;
        std::function<void(const std::filesystem::path&)> restore;
    };
    std::vector<Case> cases = {
        // Nobody, root included, opens a folder as a database file.
        {"a folder stands at the path",
         [](const std::filesystem::path& db) {
             std::filesystem::remove(db);
             std::filesystem::create_directory(db);
         },
         [](const std::filesystem::path& db) { EXPECT_TRUE(std::filesystem::is_directory(db)); }},
    };
    // File modes do not bind root.
    if (::geteuid() != 0) {
        cases.push_back({"no permission",
                         [](const std::filesystem::path& db) {
                             std::filesystem::permissions(db, std::filesystem::perms::none);
                         },
                         [](const std::filesystem::path& db) {
                             std::filesystem::permissions(
                                 db, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                             EXPECT_TRUE(std::filesystem::is_regular_file(db));
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        health::reset_session_state();
        std::filesystem::remove_all(data_dir());
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
        health::release_idle_connection();
        c.make_unreadable(db_file());

        testing::internal::CaptureStderr();
        EXPECT_EQ(health::check_and_repair_at_startup(db_file()), std::nullopt);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("could not run for " + db_file().string() + ": unable to open database file"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(health::REPAIRED_THIS_SESSION.load());
        EXPECT_FALSE(std::filesystem::exists(data_dir() / "corrupted-backups"));
        c.restore(db_file());
    }
}

TEST_F(DbHealthTest, UnmovableWriteAheadLogIsNotReplayedIntoTheFreshDatabase) {
    // A connection with committed rows still in its log (no checkpoint yet).
    auto writer = util::sqlite::Connection::open(db_file());
    writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE old_rows (v TEXT); INSERT INTO old_rows VALUES ('secret');");
    ASSERT_TRUE(std::filesystem::exists(data_dir() / "tarnwick.db-wal"));
    // Something of the log's quarantine name blocks its move.
    ASSERT_TRUE(util::fs::create_dirs(quarantine("tarnwick.db-wal.corrupt-20270115-080000") / "x").ok());

    testing::internal::CaptureStderr();
    ASSERT_TRUE(health::repair_if_corrupted(db_file(), "wal_checkpoint", clock_));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "tarnwick.db-wal"));

    // The fresh file gets a table in this run and is switched to WAL at the next start.
    {
        auto fresh = health::open_connection(db_file());
        fresh.exec("CREATE TABLE scratch (id INTEGER PRIMARY KEY)");
    }
    auto next_start = storage::ensure_db_initialized();
    ASSERT_TRUE(next_start.ok()) << next_start.error();
    auto fresh = health::open_connection(db_file());
    EXPECT_EQ(scalar(fresh, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'old_rows'"), 0);
    auto check = fresh.prepare("PRAGMA quick_check;");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
}

TEST_F(DbHealthTest, WriteAheadLogOutlivesEachOperationsConnection) {
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    {
        auto db = health::open_connection(db_file());
        db.exec("INSERT INTO tracking_sessions (started_at) VALUES ('2024-01-01T00:00:00+00:00')");
    }
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "tarnwick.db-wal"));

    // A quarantine lets go of the idle connection before it moves the file.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(health::repair_if_corrupted(db_file(), "close_session", clock_));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "tarnwick.db-wal"));
    auto moved = util::sqlite::Connection::open(*health::last_backup_path(), false);
    EXPECT_EQ(scalar(moved, "SELECT COUNT(*) FROM tracking_sessions"), 1);
}

// A connection of an operation in flight when a quarantine comes goes on
// working on the moved file: it writes, checkpoints and closes, and the rows
// committed meanwhile in the fresh database are all still there.
TEST_F(DbHealthTest, ConnectionOfTheMovedFileNeverTouchesTheFreshDatabase) {
    struct Case {
        const char* name;
        bool while_opening;  // the quarantine comes after the file was opened, before the first read
        bool used_before;    // the connection wrote before the quarantine
    };
    const Case cases[] = {
        {"quarantined while the connection is being opened", true, false},
        {"held across the quarantine", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        health::reset_session_state();
        std::filesystem::remove_all(data_dir());
        ASSERT_TRUE(storage::ensure_db_initialized().ok());

        testing::internal::CaptureStderr();
        std::future<bool> quarantine;
        auto start_quarantine = [&] {
            quarantine = std::async(std::launch::async,
                                    [&] { return health::repair_if_corrupted(db_file(), "close_session", clock_); });
        };
        std::optional<util::sqlite::Connection> old;
        if (c.while_opening) {
            // The quarantine gets every chance to move the files before the
            // opening connection reads.
            storage_test::LockHookVfs hook(db_file(), [&] {
                start_quarantine();
                (void)quarantine.wait_for(std::chrono::milliseconds(500));
            });
            old.emplace(health::open_connection(db_file()));
            ASSERT_TRUE(hook.fired());
        } else {
            old.emplace(health::open_connection(db_file()));
            old->exec("INSERT INTO tracking_sessions (started_at) VALUES ('old 1')");
            start_quarantine();
        }
        ASSERT_TRUE(quarantine.get());
        testing::internal::GetCapturedStderr();
        const auto moved = *health::last_backup_path();
        {
            auto fresh = health::open_connection(db_file());
            fresh.exec("INSERT INTO tracking_sessions (started_at) VALUES ('new 1'), ('new 2'), ('new 3')");
        }

        // What an operation does with its connection: a write, the periodic
        // checkpoint, then the close.
        old->exec("INSERT INTO tracking_sessions (started_at) VALUES ('old 2')");
        old->exec("PRAGMA wal_checkpoint(PASSIVE);");
        old.reset();

        health::release_idle_connection();
        auto reopened = util::sqlite::Connection::open(db_file(), false);
        EXPECT_EQ(scalar(reopened, "SELECT COUNT(*) FROM tracking_sessions WHERE started_at LIKE 'new %'"), 3);
        EXPECT_EQ(scalar(reopened, "SELECT COUNT(*) FROM tracking_sessions WHERE started_at LIKE 'old %'"), 0);
        auto check = reopened.prepare("PRAGMA quick_check;");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
        auto quarantined = util::sqlite::Connection::open(moved, false);
        EXPECT_EQ(scalar(quarantined, "SELECT COUNT(*) FROM tracking_sessions WHERE started_at LIKE 'new %'"), 0);
        EXPECT_EQ(scalar(quarantined, "SELECT COUNT(*) FROM tracking_sessions WHERE started_at LIKE 'old %'"),
                  c.used_before ? 2 : 1);
    }
}

}  // namespace
