#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "data_home.hpp"
#include "lock_hook_vfs.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/snapshots.hpp"
#include "support/test_support.hpp"
#include "util/fs.hpp"
#include "util/sqlite.hpp"

namespace {

namespace health = storage::db_health;
using storage_test::DataHomeTest;
using storage_test::mode_of;
using storage_test::scalar;

using storage_test::kFixedNow;

std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class SnapshotTest : public DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
    }
    void add_sessions(int n) {
        auto db = health::open_connection(db_file());
        db.exec("BEGIN");
        auto st = db.prepare("INSERT INTO tracking_sessions (started_at, source) VALUES (?1, ?2)");
        for (int i = 0; i < n; ++i) {
            st.reset();
            st.bind_all(std::string("2027-01-14T10:00:00+00:00"), std::string(300, 'x')).execute();
        }
        db.exec("COMMIT");
    }
    std::filesystem::path backups() const { return data_dir() / "backups"; }
    std::filesystem::path today() const { return backups() / "tarnwick-2027-01-15.db"; }

    test::TimeZone utc_{"UTC"};
    test::FakeClock clock_{kFixedNow};
};

TEST_F(SnapshotTest, WritesTodaysCopyOnceAndReportsIt) {
    add_sessions(50);
    testing::internal::CaptureStdout();
    health::maybe_create_daily_backup(db_file(), clock_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DB Backup] daily snapshot written to " + today().string() + "\n");

    EXPECT_EQ(listing(backups()), std::set<std::string>{"tarnwick-2027-01-15.db"});
    EXPECT_EQ(mode_of(backups()), 0700u);
    EXPECT_EQ(mode_of(today()), 0600u);
    auto copy = util::sqlite::Connection::open(today(), false);
    EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM tracking_sessions"), 50);

    add_sessions(1);
    const std::string before = test::read_text(today());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    health::maybe_create_daily_backup(db_file(), clock_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(test::read_text(today()), before);
}

TEST_F(SnapshotTest, CompletesWhileAnotherConnectionKeepsWriting) {
    add_sessions(12000);  // about a thousand pages: several steps of 200
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        while (!done.load()) {
            auto db = health::open_connection(db_file());
            db.exec("INSERT INTO tracking_sessions (started_at, source) VALUES ('2027-01-15T08:00:00+00:00', 'w')");
            ++writes;
        }
    });
    testing::internal::CaptureStdout();
    health::maybe_create_daily_backup(db_file(), clock_);
    done = true;
    writer.join();
    testing::internal::GetCapturedStdout();

    EXPECT_GT(writes.load(), 0);
    auto copy = util::sqlite::Connection::open(today(), false);
    auto check = copy.prepare("PRAGMA quick_check;");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
    EXPECT_GE(scalar(copy, "SELECT COUNT(*) FROM tracking_sessions"), 12000);
}

TEST_F(SnapshotTest, QuarantineWhileTheSourceOpensLeavesACompleteCopy) {
    add_sessions(50);  // still in the write-ahead log
    std::future<bool> quarantine;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The quarantine gets every chance to move the files before the
        // source's first read.
        storage_test::LockHookVfs hook(db_file(), [&] {
            quarantine = std::async(std::launch::async,
                                    [&] { return health::repair_if_corrupted(db_file(), "wal_checkpoint", clock_); });
            (void)quarantine.wait_for(std::chrono::milliseconds(500));
        });
        health::maybe_create_daily_backup(db_file(), clock_);
        ASSERT_TRUE(hook.fired());
    }
    ASSERT_TRUE(quarantine.get());
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(std::filesystem::exists(today()));
    auto copy = util::sqlite::Connection::open(today(), false);
    EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM tracking_sessions"), 50);
}

TEST_F(SnapshotTest, FailedCopyLeavesNoFile) {
    health::release_idle_connection();
    test::write_text(db_file(), std::string(8192, 'z'));
    std::filesystem::remove(data_dir() / "tarnwick.db-wal");
    std::filesystem::remove(data_dir() / "tarnwick.db-shm");

    testing::internal::CaptureStderr();
    health::maybe_create_daily_backup(db_file(), clock_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[DB Backup] backup run failed: file is not a database\n");
    EXPECT_EQ(listing(backups()), std::set<std::string>{});
}

TEST_F(SnapshotTest, CopiesLeftByEarlierCutShortSnapshotsAreRemovedByTheNextOne) {
    struct Entry {
        const char* name;
        bool folder;
        bool stays;
    };
    const Entry entries[] = {
        // Left by copies that were cut short (killed, power cut), on earlier
        // days and today, some with their journal.
        {"tarnwick-2027-01-10.db.partial", false, false},
        {"tarnwick-2027-01-10.db.partial-journal", false, false},
        {"tarnwick-2027-01-12.db.partial", false, false},
        {"tarnwick-2026-12-31.db.partial-journal", false, false},
        {"tarnwick-2027-01-15.db.partial", false, false},
        {"tarnwick-2027-01-15.db.partial-journal", false, false},
        // Not a copy's name, or not a file: left alone.
        {"notes.txt", false, true},
        {"tarnwick-2027-01-01.db", false, true},
        {"other.partial", false, true},
        {"other.partial-journal", false, true},
        {"tarnwick-2027-01-11.db.partial.bak", false, true},
        {"tarnwick-2027-01-11.db.partial-journal-old", false, true},
        {"tarnwick-2027-01-11.db.partial-wal", false, true},
        {"Tarnwick-2027-01-11.db.partial", false, true},
        {"tarnwick-2027-1-11.db.partial", false, true},
        {"tarnwick-2027-01-1x.db.partial", false, true},
        {"tarnwick-2027-01-11.partial", false, true},
        {"tarnwick-.db.partial", false, true},
        {"tarnwick-2027-01-09.db.partial", true, true},
    };
    ASSERT_TRUE(util::fs::create_dirs(backups()).ok());
    for (const auto& e : entries) {
        if (e.folder) {
            ASSERT_TRUE(std::filesystem::create_directory(backups() / e.name));
        } else {
            test::write_text(backups() / e.name, std::string(4096, 'p'));
        }
    }
    add_sessions(5);
    testing::internal::CaptureStdout();
    health::maybe_create_daily_backup(db_file(), clock_);
    testing::internal::GetCapturedStdout();

    std::set<std::string> expected{"tarnwick-2027-01-15.db"};
    for (const auto& e : entries) {
        if (e.stays) expected.insert(e.name);
    }
    EXPECT_EQ(listing(backups()), expected);
    auto copy = util::sqlite::Connection::open(today(), false);
    EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM tracking_sessions"), 5);
}

// Every folder on the way to the snapshots may be a symbolic link the user
// set up (a home behind a link, the data folder or "backups" moved to another
// disk): each is followed, and the day's copy is written there. Only names at
// the copy's own place are never written through, whatever the layout.
TEST_F(SnapshotTest, LinkedFoldersAreFollowedAndNamesInTheWayNeverWrittenThrough) {
    namespace fs = std::filesystem;
    struct Layout {
        const char* name;
        // Builds the layout below `root`; gives the home folder as the program finds it.
        std::function<fs::path(const fs::path& root)> make;
    };
    const std::vector<Layout> layouts = {
        {"plain folders",
         [](const fs::path& root) {
             fs::create_directories(root / "home");
             return root / "home";
         }},
        {"a home reached through a link",
         [](const fs::path& root) {
             fs::create_directories(root / "var" / "home");
             fs::create_directory_symlink(root / "var" / "home", root / "home");
             return root / "home";
         }},
        {"a data folder that is a relative link to another disk",
         [](const fs::path& root) {
             fs::create_directories(root / "home");
             fs::create_directories(root / "disk" / "tarnwick");
             fs::create_directory_symlink("../disk/tarnwick", root / "home" / ".tarnwick");
             return root / "home";
         }},
        {"a backups folder that is a link",
         [](const fs::path& root) {
             fs::create_directories(root / "home" / ".tarnwick");
             fs::create_directories(root / "disk" / "backups");
             fs::create_directory_symlink(root / "disk" / "backups", root / "home" / ".tarnwick" / "backups");
             return root / "home";
         }},
    };
    health::release_idle_connection();
    const fs::path elsewhere = home_ / "elsewhere.txt";
    test::write_text(elsewhere, "kept as it is");

    for (std::size_t l = 0; l < layouts.size(); ++l) {
        SCOPED_TRACE(layouts[l].name);
        const fs::path home = layouts[l].make(home_ / fmt::format("layout-{}", l));
        test::EnvVar home_var("HOME", home.string());
        health::reset_session_state();
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
        const fs::path db = home / ".tarnwick" / "tarnwick.db";
        const fs::path backups = db.parent_path() / "backups";
        {
            auto conn = health::open_connection(db);
            conn.exec("BEGIN");
            auto st = conn.prepare("INSERT INTO tracking_sessions (started_at, source) VALUES (?1, ?2)");
            for (int i = 0; i < 20; ++i) {
                st.reset();
                st.bind_all(std::string("2027-01-14T10:00:00+00:00"), std::string(300, 'x')).execute();
            }
            conn.exec("COMMIT");
            conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        health::release_idle_connection();
        const std::string live = test::read_text(db);
        const fs::path partial = backups / "tarnwick-2027-01-15.db.partial";
        const fs::path journal = backups / "tarnwick-2027-01-15.db.partial-journal";
        const fs::path nothing = home_ / fmt::format("nothing-{}", l);
        // Empties the folder, whatever it is reached through.
        auto clear = [&] {
            fs::create_directories(backups);
            for (const auto& e : fs::directory_iterator(backups)) fs::remove_all(e.path());
        };

        struct Case {
            const char* name;
            std::function<void()> place;  // what stands in the read-only folder
            const char* line;             // the one line printed, after the prefix
        };
        const std::string in_the_way = " is in the way and could not be removed\n";
        const std::vector<Case> cases = {
            {"a hard link to the live database", [&] { ASSERT_EQ(::link(db.c_str(), partial.c_str()), 0); }, ""},
            {"a symbolic link to the live database", [&] { fs::create_symlink(db, partial); }, ""},
            {"a symbolic link to a file elsewhere", [&] { fs::create_symlink(elsewhere, partial); }, ""},
            {"a symbolic link to nothing yet", [&] { fs::create_symlink(nothing, partial); }, ""},
            {"a stale copy whose journal is a hard link to the live database",
             [&] {
                 test::write_text(partial, std::string(4096, 'p'));
                 ASSERT_EQ(::link(db.c_str(), journal.c_str()), 0);
             },
             "journal"},
            {"a journal that is a symbolic link to the live database", [&] { fs::create_symlink(db, journal); },
             "journal"},
            {"nothing: the folder is only read-only", [] {}, "denied"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            clear();
            c.place();
            const std::set<std::string> placed = listing(backups);
            fs::permissions(backups, fs::perms::owner_read | fs::perms::owner_exec);

            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int result = test::run_bound_by_file_modes(home_.path(), [&] {
                health::maybe_create_daily_backup(db, clock_);
                return 0;
            });
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            fs::permissions(backups, fs::perms::owner_all);

            ASSERT_EQ(result, 0);
            EXPECT_EQ(out, "");
            const std::string prefix = "[DB Backup] could not create backup file: ";
            if (std::string(c.line) == "denied") {
                EXPECT_EQ(err, prefix + partial.string() + ": Permission denied (os error 13)\n");
            } else {
                EXPECT_EQ(err, prefix + (*c.line ? journal : partial).string() + in_the_way);
            }
            EXPECT_EQ(listing(backups), placed);
            EXPECT_TRUE(test::read_text(db) == live) << "the live database was written";
            EXPECT_EQ(test::read_text(elsewhere), "kept as it is");
            EXPECT_FALSE(fs::exists(nothing));
            auto conn = health::open_connection(db);
            EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tracking_sessions"), 20);
            health::release_idle_connection();
        }

        // Once the folder lets the run remove them, the day's copy is written
        // whole, through whatever links lead to the folder.
        clear();
        fs::create_symlink(db, partial);
        ASSERT_EQ(::link(db.c_str(), journal.c_str()), 0);
        const fs::path today = backups / "tarnwick-2027-01-15.db";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        health::maybe_create_daily_backup(db, clock_);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[DB Backup] daily snapshot written to " + today.string() + "\n");
        EXPECT_EQ(listing(backups), std::set<std::string>{"tarnwick-2027-01-15.db"});
        EXPECT_TRUE(test::read_text(db) == live) << "the live database was written";
        auto copy = util::sqlite::Connection::open(today, false);
        EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM tracking_sessions"), 20);
        auto check = copy.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
    }
}

TEST_F(SnapshotTest, NoDatabaseNoSnapshot) {
    health::release_idle_connection();
    std::filesystem::remove_all(data_dir());
    health::maybe_create_daily_backup(db_file(), clock_);
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(SnapshotTest, ThreadBodyWaitsOnlyWhenTodaysSnapshotIsMissing) {
    std::vector<std::chrono::milliseconds> waits;
    auto sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    testing::internal::CaptureStdout();
    health::run_daily_backup(db_file(), std::chrono::seconds(20), sleep, clock_);
    health::run_daily_backup(db_file(), std::chrono::seconds(20), sleep, clock_);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(20)});
    EXPECT_TRUE(std::filesystem::exists(today()));
}

// 2027-01-15 23:59:50 UTC: ten seconds before midnight.
const util::time::Instant kBeforeMidnight = kFixedNow + std::chrono::hours(15) + std::chrono::minutes(59) +
                                            std::chrono::seconds(50);

void no_wait(std::chrono::milliseconds) {}

TEST_F(SnapshotTest, RunningProgramWritesTheNewDaysSnapshotAfterMidnight) {
    clock_.set_wall(kBeforeMidnight);
    auto start = [&] {
        return health::start_daily_backup_thread(db_file(), std::chrono::seconds(20), no_wait, clock_);
    };
    auto finished = [] { return test::wait_until([] { return !health::daily_backup_thread_running(); }); };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start());  // start-up's run
    ASSERT_TRUE(finished());
    health::DailyBackupWatch watch(db_file(), clock_, start);
    add_sessions(5);

    clock_.advance(std::chrono::seconds(5));  // 23:59:55, the same day
    watch.look();
    ASSERT_TRUE(finished());
    clock_.advance(std::chrono::seconds(10));  // 00:00:05, the next day
    watch.look();
    ASSERT_TRUE(finished());
    const std::string out = testing::internal::GetCapturedStdout();

    const auto next_day = backups() / "tarnwick-2027-01-16.db";
    EXPECT_EQ(out, "[DB Backup] daily snapshot written to " + today().string() + "\n" +
                       "[DB Backup] daily snapshot written to " + next_day.string() + "\n");
    EXPECT_EQ(listing(backups()), (std::set<std::string>{"tarnwick-2027-01-15.db", "tarnwick-2027-01-16.db"}));
    auto first = util::sqlite::Connection::open(today(), false);
    EXPECT_EQ(scalar(first, "SELECT COUNT(*) FROM tracking_sessions"), 0);
    auto second = util::sqlite::Connection::open(next_day, false);
    EXPECT_EQ(scalar(second, "SELECT COUNT(*) FROM tracking_sessions"), 5);
}

TEST_F(SnapshotTest, WatchStartsOnceForEachNewDayAndRetriesARefusedStart) {
    clock_.set_wall(kBeforeMidnight);
    struct Answer {
        bool started;
        bool throws;
    };
    std::vector<Answer> answers;
    int starts = 0;
    health::DailyBackupWatch watch(db_file(), clock_, [&] {
        const Answer a = answers.at(static_cast<std::size_t>(starts++));
        if (a.throws) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return a.started;
    });

    struct Step {
        const char* name;
        std::chrono::seconds advance;
        std::vector<Answer> answers;  // one per start the look makes
    };
    const Step steps[] = {
        {"the day of construction", std::chrono::seconds(0), {}},
        {"five seconds before midnight", std::chrono::seconds(5), {}},
        {"just after midnight: one start", std::chrono::seconds(10), {{true, false}}},
        {"the same day again", std::chrono::seconds(5), {}},
        {"the next midnight: a snapshot thread still runs", std::chrono::hours(24), {{false, false}}},
        {"tried again: no thread can be made", std::chrono::seconds(5), {{false, true}}},
        {"tried again: started", std::chrono::seconds(5), {{true, false}}},
        {"nothing more that day", std::chrono::seconds(5), {}},
        {"the clock set back a day", -std::chrono::hours(24), {{true, false}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        clock_.advance(step.advance);
        answers.insert(answers.end(), step.answers.begin(), step.answers.end());
        testing::internal::CaptureStderr();
        watch.look();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<std::size_t>(starts), answers.size());
        const bool failed = !step.answers.empty() && step.answers.back().throws;
        EXPECT_EQ(err.rfind("[Tarnwick] failed to start the database snapshot thread: ", 0) == 0, failed) << err;
    }
}

TEST_F(SnapshotTest, OnlyOneSnapshotThreadRunsAtOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = [released](std::chrono::milliseconds) { released.wait(); };

    ASSERT_TRUE(health::start_daily_backup_thread(db_file(), std::chrono::seconds(20), held, clock_));
    EXPECT_TRUE(health::daily_backup_thread_running());
    EXPECT_FALSE(health::start_daily_backup_thread(db_file(), std::chrono::seconds(20), no_wait, clock_));

    testing::internal::CaptureStdout();
    release.set_value();
    ASSERT_TRUE(test::wait_until([] { return !health::daily_backup_thread_running(); }));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(listing(backups()), std::set<std::string>{"tarnwick-2027-01-15.db"});
    EXPECT_TRUE(health::start_daily_backup_thread(db_file(), std::chrono::seconds(20), no_wait, clock_));
    ASSERT_TRUE(test::wait_until([] { return !health::daily_backup_thread_running(); }));
}

struct PruneCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::set<std::string> kept;
};

TEST(PruneOldBackups, KeepsTheSevenLastDbFilesByName) {
    const std::vector<PruneCase> cases = {
        {"seven stay", {"tarnwick-2027-01-01.db", "tarnwick-2027-01-02.db", "tarnwick-2027-01-03.db",
                        "tarnwick-2027-01-04.db", "tarnwick-2027-01-05.db", "tarnwick-2027-01-06.db",
                        "tarnwick-2027-01-07.db"},
         {},
         {"tarnwick-2027-01-01.db", "tarnwick-2027-01-02.db", "tarnwick-2027-01-03.db", "tarnwick-2027-01-04.db",
          "tarnwick-2027-01-05.db", "tarnwick-2027-01-06.db", "tarnwick-2027-01-07.db"}},
        {"nine: two oldest go",
         {"tarnwick-2027-01-07.db", "tarnwick-2027-01-08.db", "tarnwick-2027-01-09.db", "tarnwick-2027-01-10.db",
          "tarnwick-2027-01-11.db", "tarnwick-2027-01-12.db", "tarnwick-2027-01-13.db", "tarnwick-2027-01-14.db",
          "tarnwick-2027-01-15.db"},
         {},
         {"tarnwick-2027-01-09.db", "tarnwick-2027-01-10.db", "tarnwick-2027-01-11.db", "tarnwick-2027-01-12.db",
          "tarnwick-2027-01-13.db", "tarnwick-2027-01-14.db", "tarnwick-2027-01-15.db"}},
        {"foreign files",
         {"notes.txt", "old.db", "UPPER.DB", "noext", "tarnwick-2027-01-09.db", "tarnwick-2027-01-10.db",
          "tarnwick-2027-01-11.db", "tarnwick-2027-01-12.db", "tarnwick-2027-01-13.db", "tarnwick-2027-01-14.db",
          "tarnwick-2027-01-15.db", "tarnwick-2027-01-16.db.partial"},
         {"tarnwick-2027-01-08.db"},
         {"notes.txt", "UPPER.DB", "noext", "tarnwick-2027-01-08.db", "tarnwick-2027-01-09.db",
          "tarnwick-2027-01-10.db", "tarnwick-2027-01-11.db", "tarnwick-2027-01-12.db", "tarnwick-2027-01-13.db",
          "tarnwick-2027-01-14.db", "tarnwick-2027-01-15.db", "tarnwick-2027-01-16.db.partial"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& f : c.files) test::write_text(dir / f, "x");
        for (const auto& f : c.folders) std::filesystem::create_directory(dir / f);
        storage::db_health::prune_old_backups(dir.path());
        EXPECT_EQ(listing(dir.path()), c.kept);
    }
}

}  // namespace
