// Process-level helpers of the desktop shell: starting the program anew and
// running work on a thread with a chosen stack size.
#include <pthread.h>
#include <spawn.h>

#include <cerrno>
#include <exception>
#include <string>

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

util::Status start_program_anew() {
    const auto& exe = startup_executable_path();
    if (!exe) return util::make_error("cannot find the running executable");
    return start_program(*exe);
}

util::Status start_program(const std::filesystem::path& exe) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return util::make_error(fmt::format("cannot start {}: {}", path, util::fs::os_error_text(err)));
    return {};
}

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
