// The whole program under a display: a fresh home gets its data folder and
// database, the window "main" exists hidden, a second launch (whatever its
// runtime folder) shows it and ends, and a damaged database is moved aside
// while start-up goes on.
#include "program_support.hpp"
#include "x11_test_support.hpp"

#include <sys/stat.h>

#include <string>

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

}  // namespace
