// The whole program under a display: a fresh home gets its data folder and
// database, the window "main" exists hidden, a second launch shows it and
// ends, and a damaged database is moved aside while start-up goes on.
#include "x11_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_support.hpp"
#include "util/sqlite.hpp"


namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(PELLMARSH_BUILD_DIR) / "pellmarsh";

// One running copy of the program with its own home and runtime folder.
class Program {
public:
    Program(const fs::path& home, const fs::path& runtime, const fs::path& out) : out_(out) {
        std::vector<std::string> env =
            x11test::environment_with({{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}});
        std::vector<char*> envp;
        for (auto& kv : env) envp.push_back(kv.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (out / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (out / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string exe = kProgram.string();
        char* argv[] = {exe.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    std::string out() const { return test::read_text(out_ / "stdout"); }
    std::string err() const { return test::read_text(out_ / "stderr"); }
    // Waits for the program to end; its exit code, or -1 at the deadline.
    int wait_exit(std::chrono::milliseconds limit) {
        int code = -1;
        x11test::wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                return true;
            },
            limit);
        return code;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
};

pid_t window_pid(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_PID", True);
    if (prop == 0) return 0;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && n == 1) {
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

// The map state of the window titled "Pellmarsh Dashboard" that belongs to
// process `pid`, searched through the whole tree (the window manager
// reparents shown windows); nothing when there is none.
std::optional<int> dashboard_map_state(pid_t pid) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    std::optional<int> state;
    std::vector<Window> stack{DefaultRootWindow(d)};
    while (!stack.empty() && !state) {
        Window w = stack.back();
        stack.pop_back();
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            if (std::string(name) == "Pellmarsh Dashboard" && window_pid(d, w) == pid) {
                XWindowAttributes attrs;
                if (XGetWindowAttributes(d, w, &attrs)) state = attrs.map_state;
            }
            XFree(name);
        }
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) stack.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    XCloseDisplay(d);
    return state;
}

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
