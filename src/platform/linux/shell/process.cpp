// Process-level helpers of the desktop shell: starting the program anew and
// running work on a thread with a chosen stack size.
#include <pthread.h>
#include <spawn.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "util/fs.hpp"

extern char** environ;

namespace platform {

const std::optional<std::filesystem::path>& startup_executable_path() {
    static const std::optional<std::filesystem::path> path = executable_path();
    return path;
}

namespace {

// The environment variable by which a restart marks the copy it starts.
constexpr std::string_view kRestartMark = "PELLMARSH_STARTED_BY_RESTART";

util::Status spawn(const std::filesystem::path& exe, char* const* envp) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return util::make_error(fmt::format("cannot start {}: {}", path, util::fs::os_error_text(err)));
    return {};
}

}  // namespace

util::Status start_program_anew() {
    const auto& exe = startup_executable_path();
    if (!exe) return util::make_error("cannot find the running executable");
    // This process's environment with the mark added.
    std::string mark = fmt::format("{}=1", kRestartMark);
    const std::string_view name_and_sign(mark.data(), kRestartMark.size() + 1);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with(name_and_sign)) envp.push_back(*e);
    }
    envp.push_back(mark.data());
    envp.push_back(nullptr);
    return spawn(*exe, envp.data());
}

bool started_by_restart() {
    static const bool marked = [] {
        const std::string name(kRestartMark);
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return false;
        const bool set = std::string_view(value) == "1";
        ::unsetenv(name.c_str());
        return set;
    }();
    return marked;
}

util::Status start_program(const std::filesystem::path& exe) { return spawn(exe, environ); }

namespace {
struct StackTask {
    std::function<void()> task;
    std::exception_ptr error;
};

void* run_stack_task(void* data) {
    auto* t = static_cast<StackTask*>(data);
    try {
        t->task();
    } catch (...) {
        t->error = std::current_exception();
    }
    return nullptr;
}
}  // namespace

util::Status run_with_stack(std::size_t stack_bytes, std::function<void()> task) {
    StackTask t{std::move(task), nullptr};
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) return util::make_error(util::fs::os_error_text(err));
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) err = pthread_create(&thread, &attr, &run_stack_task, &t);
    pthread_attr_destroy(&attr);
    if (err != 0) return util::make_error(util::fs::os_error_text(err));
    pthread_join(thread, nullptr);
    if (t.error) std::rethrow_exception(t.error);
    return {};
}

}  // namespace platform
