// The whole program under a display: a fresh home gets its data folder and
// database, the window "main" exists hidden, a second launch (whatever its
// runtime folder) shows it and ends, and a damaged database is moved aside
// while start-up goes on.
#include "program_support.hpp"
#include "x11_test_support.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/test_support.hpp"
#include "util/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

using x11test::dashboard_map_state;
using x11test::Program;
const fs::path kProgram = x11test::program_path();

struct Folders {
    test::TempDir home;
    test::TempDir runtime;
    test::TempDir out;
};

bool wait_for_start_lines(const Program& p) {
    return x11test::wait_until([&] { return p.out().find("[Tarnwick] Goal → ") != std::string::npos; },
                               std::chrono::seconds(30));
}

TEST(ProgramStartup, FreshHomeHiddenWindowAndSecondLaunchShowsIt) {
    SKIP_WITHOUT_DISPLAY();
    Folders run;
    Program first(run.home.path(), run.runtime.path(), run.out.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_for_start_lines(first)) << first.out() << first.err();

    const std::string out = first.out();
    EXPECT_NE(out.find("[Tarnwick] Orvel started. Interval=15s\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Tarnwick] DB → Some(\"" + (run.home.path() / ".tarnwick" / "tarnwick.db").string() + "\")\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[Tarnwick] Goal → Focused work and study\n"), std::string::npos) << out;

    struct stat st {};
    ASSERT_EQ(::stat((run.home.path() / ".tarnwick").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((run.home.path() / ".tarnwick" / "tarnwick.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The window exists from the start and stays hidden.
    pid_t pid = 0;
    {
        // The first copy's pid: the one process whose window carries the title.
        std::optional<int> state;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec) != kProgram) continue;
            const pid_t candidate = static_cast<pid_t>(std::stol(name));
            if (auto s = dashboard_map_state(candidate)) {
                pid = candidate;
                state = s;
            }
        }
        ASSERT_NE(pid, 0) << "no window titled \"Pellmarsh Dashboard\"";
        EXPECT_NE(*state, IsViewable);
    }

    // A second launch hands over to the running copy, which shows its window.
    test::TempDir second_out;
    Program second(run.home.path(), run.runtime.path(), second_out.path());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(x11test::wait_until([&] { return dashboard_map_state(pid) == IsViewable; }, std::chrono::seconds(10)));

    // So does one started with another runtime folder (from a shell or a
    // service) on the same home: it finds the running copy through the data
    // folder and never runs beside it.
    test::TempDir third_runtime;
    test::TempDir third_out;
    Program third(run.home.path(), third_runtime.path(), third_out.path());
    ASSERT_TRUE(third.started());
    EXPECT_EQ(third.wait_exit(std::chrono::seconds(20)), 0) << third.out() << third.err();
    EXPECT_EQ(third.out().find("[Tarnwick] Goal → "), std::string::npos) << third.out();
}

TEST(ProgramStartup, DamagedDatabaseIsQuarantinedAndStartUpGoesOn) {
    SKIP_WITHOUT_DISPLAY();
    Folders run;
    const fs::path data = run.home.path() / ".tarnwick";
    fs::create_directories(data);
    std::string junk(8192, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
    test::write_text(data / "tarnwick.db", "SQLite format 3" + junk);

    Program program(run.home.path(), run.runtime.path(), run.out.path());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for_start_lines(program)) << program.out() << program.err();
    // The file is checked beside the window and the tray: wait until the
    // fresh database has its tables.
    ASSERT_TRUE(x11test::wait_until(
        [&] {
            try {
                auto db = util::sqlite::Connection::open(data / "tarnwick.db", false);
                return db.prepare("SELECT COUNT(*) FROM capture_classifications").step();
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::seconds(30)))
        << program.out() << program.err();

    std::vector<fs::path> moved;
    for (const auto& e : fs::directory_iterator(data / "corrupted-backups")) moved.push_back(e.path());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].filename().string().rfind("tarnwick.db.corrupt-", 0), 0u) << moved[0];
    const std::string lines = program.out() + program.err();
    EXPECT_NE(lines.find("[DB Repair]"), std::string::npos) << lines;

    // The new database answers.
    auto db = util::sqlite::Connection::open(data / "tarnwick.db", false);
    auto st = db.prepare("SELECT COUNT(*) FROM capture_classifications");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 0);
}

// A running copy that takes no calls (stopped, in a debugger, stuck in a
// loop) holds up no launch, on its runtime folder or another: each ends
// within moments, having asked it to show its window (0) or said that it
// cannot be reached (1), however many there are. Once it goes on, it
// answers them and the next launch.
TEST(ProgramStartup, EveryLaunchEndsWhileTheRunningCopyTakesNoCalls) {
    SKIP_WITHOUT_DISPLAY();
    Folders run;
    Program first(run.home.path(), run.runtime.path(), run.out.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_for_start_lines(first)) << first.out() << first.err();
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);

    test::TempDir other_runtime;
    const std::string unreachable_line = "[Tarnwick] another copy of the program is running on " +
                                         (run.home.path() / ".tarnwick").string() +
                                         " but cannot be reached; this copy ends\n";
    int unreachable = 0;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(fmt::format("launch {}", i + 1));
        test::TempDir out;
        Program launch(run.home.path(), i % 3 == 2 ? other_runtime.path() : run.runtime.path(), out.path());
        ASSERT_TRUE(launch.started());
        const int code = launch.wait_exit(std::chrono::seconds(15));
        ASSERT_TRUE(code == 0 || code == 1) << "exit code " << code << " (-1: still running)\n" << launch.err();
        EXPECT_EQ(launch.err(), code == 1 ? unreachable_line : "");
        EXPECT_EQ(launch.out().find("[Tarnwick] Goal → "), std::string::npos) << launch.out();
        unreachable += code == 1 ? 1 : 0;
    }
    // The stopped copy's queue of calls filled up: the launches after that
    // are the ones that used to wait for as long as it was stopped.
    EXPECT_GT(unreachable, 0);

    ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
    EXPECT_TRUE(x11test::wait_until([&] { return dashboard_map_state(first.pid()) == IsViewable; },
                                    std::chrono::seconds(10)));
    test::TempDir next_out;
    Program next(run.home.path(), other_runtime.path(), next_out.path());
    ASSERT_TRUE(next.started());
    EXPECT_EQ(next.wait_exit(std::chrono::seconds(15)), 0) << next.err();
    int status = 0;
    EXPECT_EQ(::waitpid(first.pid(), &status, WNOHANG), 0) << "the running copy ended";
}

// The copies of restart-probe seen in its output: "running {pid} restarted={0|1}".
std::vector<std::pair<pid_t, bool>> running_copies(const std::string& out) {
    std::vector<std::pair<pid_t, bool>> copies;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int pid = 0;
        int restarted = 0;
        if (std::sscanf(line.c_str(), "running %d restarted=%d", &pid, &restarted) == 2) {
            copies.emplace_back(static_cast<pid_t>(pid), restarted == 1);
        }
    }
    return copies;
}

// Whether process `pid` has ended (a zombie not yet reaped counts as ended).
bool process_ended(pid_t pid) {
    const std::string stat = test::read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// A restart starts the new copy while the old one still holds the data
// folder; the old copy's quit is held up here by its last database write,
// which waits while another program holds the database for longer than a
// launch waits. The new copy waits for the old one to end, then runs: one
// copy, on the same data, reachable by the next launch.
TEST(ProgramStartup, ARestartWhoseQuitIsHeldUpLeavesOneCopyRunning) {
    SKIP_WITHOUT_DISPLAY();
    Folders run;
    const fs::path probe = x11test::tool("restart-probe");
    const fs::path data = run.home.path() / ".tarnwick";
    fs::create_directories(data);
    auto holder = util::sqlite::Connection::open(data / "tarnwick.db");
    holder.exec("PRAGMA journal_mode=WAL");
    holder.exec("CREATE TABLE tracking_sessions (id INTEGER PRIMARY KEY, started_at TEXT, source TEXT)");
    holder.exec("BEGIN EXCLUSIVE");

    Program old_copy(run.home.path(), run.runtime.path(), run.out.path(), {{"RESTART_PROBE_RESTART", "1"}}, probe);
    ASSERT_TRUE(old_copy.started());
    ASSERT_TRUE(x11test::wait_until([&] { return old_copy.out().find("restarting ") != std::string::npos; },
                                    std::chrono::seconds(30)))
        << old_copy.out() << old_copy.err();
    // The new copy has started; the old one waits on the database for its
    // last write, well beyond the wait of a launch.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(running_copies(old_copy.out()).size(), 1u) << old_copy.out();
    holder.exec("COMMIT");

    EXPECT_EQ(old_copy.wait_exit(std::chrono::seconds(20)), 0) << old_copy.err();
    ASSERT_TRUE(x11test::wait_until([&] { return running_copies(old_copy.out()).size() >= 2; },
                                    std::chrono::seconds(30)))
        << old_copy.out() << old_copy.err();
    const auto copies = running_copies(old_copy.out());
    ASSERT_EQ(copies.size(), 2u) << old_copy.out();
    const pid_t new_pid = copies[1].first;
    struct Killer {
        pid_t pid;
        ~Killer() { ::kill(pid, SIGKILL); }
    } killer{new_pid};
    EXPECT_FALSE(copies[0].second);
    EXPECT_TRUE(copies[1].second) << "the new copy was not marked as started by a restart";
    EXPECT_NE(old_copy.out().find(fmt::format("ended {} 0\n", copies[0].first)), std::string::npos) << old_copy.out();
    EXPECT_FALSE(process_ended(new_pid));

    // On the same data: the old copy's last write is there, and the new
    // copy holds the data folder and answers there.
    auto check = util::sqlite::Connection::open(data / "tarnwick.db", false);
    auto rows = check.prepare("SELECT COUNT(*) FROM tracking_sessions WHERE source = 'restart-probe'");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), 1);
    EXPECT_EQ(test::read_text(data / "tarnwick.lock").rfind(run.runtime.path().string() + "/", 0), 0u);
    test::TempDir next_out;
    Program next(run.home.path(), run.runtime.path(), next_out.path(), {}, probe);
    ASSERT_TRUE(next.started());
    EXPECT_EQ(next.wait_exit(std::chrono::seconds(15)), 0) << next.err();
    EXPECT_TRUE(running_copies(next.out()).empty()) << next.out();
    EXPECT_TRUE(x11test::wait_until([&] { return dashboard_map_state(new_pid) == IsViewable; },
                                    std::chrono::seconds(10)));
    EXPECT_FALSE(process_ended(new_pid));
}

}  // namespace
