#include "program_support.hpp"

// GoogleTest (through the X11 test support) before Xlib, whose macros clash with its names.
#include "x11_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/x11_display.hpp"
#include "support/test_support.hpp"

namespace x11test {

namespace fs = std::filesystem;

fs::path program_path() { return fs::path(PELLMARSH_BUILD_DIR) / "pellmarsh"; }

Program::Program(const fs::path& home, const fs::path& runtime, const fs::path& out,
                 const std::map<std::string, std::string>& extra, const fs::path& program)
    : out_(out) {
    std::map<std::string, std::string> vars = extra;
    vars["HOME"] = home.string();
    vars["XDG_RUNTIME_DIR"] = runtime.string();
    std::vector<std::string> env = environment_with(vars);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (out / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = program.string();
    char* argv[] = {exe.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string Program::out() const { return test::read_text(out_ / "stdout"); }
std::string Program::err() const { return test::read_text(out_ / "stderr"); }

int Program::wait_exit(std::chrono::milliseconds limit) {
    int code = -1;
    wait_until(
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

namespace {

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

}  // namespace

std::optional<int> dashboard_map_state(pid_t pid) {
    // Windows come and go during the walk (other programs' among them): the
    // display's errors are recorded, never fatal.
    auto conn = platform::x11::Connection::open();
    if (!conn) return std::nullopt;
    Display* d = conn->display();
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
    return state;
}

}  // namespace x11test
