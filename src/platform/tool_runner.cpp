#include "platform/tool_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/core.h>

#include "util/fs.hpp"
#include "util/text.hpp"

extern char** environ;

namespace platform {

std::optional<int> ToolOutput::exit_code() const {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

namespace {

using util::fs::UniqueFd;

// Spawn attributes shared by every child: a clean signal mask and default
// dispositions for the signals a parent commonly ignores or catches.
class SpawnAttr {
public:
    explicit SpawnAttr(bool own_group) {
        posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            // Its own process group, so that the whole tree the tool starts
            // can be killed at once at the limit.
            posix_spawnattr_setpgroup(&attr_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int wait_for(pid_t pid, int options = 0) {
    int status = 0;
    while (::waitpid(pid, &status, options) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Runs "kill" with `args`, inheriting our standard streams, and waits for it.
// Its outcome is of no interest.
void run_kill(const std::vector<std::string>& args) {
    const std::string program = "kill";
    auto argv = make_argv(program, args);
    SpawnAttr attr(false);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, attr.get(), argv.data(), environ) == 0) wait_for(pid);
}

// Appends what is ready on `fd` to `sink`; false once the pipe is at its end
// or fails.
bool drain_once(int fd, std::string& sink, bool& failed) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            sink.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        failed = true;
        return false;
    }
}

// The runner behind both public forms; `announce_start_failure` prints the
// "[Subprocess] failed to spawn" line when the tool cannot be started.
std::optional<ToolOutput> run_collecting(const std::string& program, const std::vector<std::string>& args,
                                         std::uint64_t limit_secs, bool announce_start_failure) {
    using Clock = std::chrono::steady_clock;
    // Ten years stands for "no practical limit" and keeps the sum in range.
    const auto limit = std::chrono::seconds(std::min<std::uint64_t>(limit_secs, 315'360'000));
    const auto deadline = Clock::now() + limit;

    auto spawn_failed = [&](int err) {
        if (announce_start_failure) {
            fmt::print(stderr, "[Subprocess] failed to spawn {}: {}\n", program, util::fs::os_error_text(err));
        }
        return std::nullopt;
    };

    int out_fds[2];
    int err_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return spawn_failed(errno);
    UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return spawn_failed(errno);
    UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    SpawnAttr attr(true);
    auto argv = make_argv(program, args);
    pid_t pid = 0;
    const int spawn_rc = posix_spawnp(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out_write.reset();
    err_write.reset();
    if (spawn_rc != 0) return spawn_failed(spawn_rc);

    // The child is not reaped before the end of this call, so its pid (and
    // its process group) cannot be handed to another process meanwhile and
    // is safe to signal. Its exit is seen through a pidfd without reaping it.
    UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    ToolOutput result;
    bool out_open = true;
    bool err_open = true;
    bool exited = false;
    bool wait_failed = false;
    bool timed_out = false;
    while (out_open || err_open || !exited) {
        const auto now = Clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int timeout_ms = static_cast<int>(std::min<long long>(remaining, INT_MAX));

        if (!out_open && !err_open && exit_fd.get() < 0) {
            // No pidfd (an old kernel): look for the exit now and then.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno == EINTR) continue;
                wait_failed = true;
                break;
            }
            if (info.si_pid == pid) {
                exited = true;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 10)));
            continue;
        }

        pollfd fds[3];
        nfds_t n = 0;
        int out_slot = -1, err_slot = -1, exit_slot = -1;
        if (out_open) { out_slot = static_cast<int>(n); fds[n++] = {out_read.get(), POLLIN, 0}; }
        if (err_open) { err_slot = static_cast<int>(n); fds[n++] = {err_read.get(), POLLIN, 0}; }
        if (!exited && exit_fd.get() >= 0) { exit_slot = static_cast<int>(n); fds[n++] = {exit_fd.get(), POLLIN, 0}; }
        const int ready = ::poll(fds, n, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            wait_failed = true;
            break;
        }
        if (out_slot >= 0 && fds[out_slot].revents != 0) out_open = drain_once(out_read.get(), result.out, wait_failed);
        if (err_slot >= 0 && fds[err_slot].revents != 0) err_open = drain_once(err_read.get(), result.err, wait_failed);
        if (exit_slot >= 0 && fds[exit_slot].revents != 0) exited = true;
        if (wait_failed) break;
    }
    // Nothing more is read: a tool that left a descendant holding its pipes
    // is abandoned here, and the descendant meets a closed pipe.
    out_read.reset();
    err_read.reset();

    if (timed_out) {
        const std::string id = std::to_string(pid);
        // "--" keeps the group's negative number from being read as options.
        run_kill({"-9", "--", "-" + id});
        run_kill({"-9", id});
        // Should the "kill" tool be unavailable, the group still goes.
        ::kill(-pid, SIGKILL);
        wait_for(pid);
        fmt::print(stderr, "[Subprocess] {} timed out after {}s; killed pid {}\n", program, limit_secs,
                   static_cast<std::uint32_t>(pid));
        return std::nullopt;
    }
    if (wait_failed) {
        ::kill(-pid, SIGKILL);
        wait_for(pid);
        return std::nullopt;
    }
    const int status = wait_for(pid);
    if (status < 0) return std::nullopt;
    result.status = status;
    return result;
}

}  // namespace

std::optional<ToolOutput> run_command_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                                   std::uint64_t limit_secs) {
    return run_collecting(program, args, limit_secs, /*announce_start_failure=*/true);
}

std::optional<ToolOutput> run_alert_tool(const std::string& program, const std::vector<std::string>& args) {
    return run_collecting(program, args, std::numeric_limits<std::uint64_t>::max(), /*announce_start_failure=*/false);
}

std::optional<int> run_command_inheriting_streams(const std::string& program, const std::vector<std::string>& args) {
    auto argv = make_argv(program, args);
    SpawnAttr attr(false);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, attr.get(), argv.data(), environ) != 0) return std::nullopt;
    const int status = wait_for(pid);
    if (status < 0) return std::nullopt;
    return status;
}

std::optional<std::string> start_without_waiting(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    SpawnAttr attr(false);
    auto argv = make_argv(program, args);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return util::fs::os_error_text(rc);
    std::thread([pid] { wait_for(pid); }).detach();
    return std::nullopt;
}

std::string run_osascript(const std::string& script) {
    auto output = run_command_with_timeout("osascript", {"-e", script}, 5);
    if (!output) return "";
    if (!output->success()) {
        const std::string err = util::text::trim(util::text::sanitize_utf8(output->err));
        if (!err.empty()) fmt::print(stderr, "[AppleScript Error] {}\n", err);
    }
    return util::text::trim(util::text::sanitize_utf8(output->out));
}

std::string escape_double_quotes(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace platform
