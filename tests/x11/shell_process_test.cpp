// The assembled desktop application as a process: it quits with exit code 0,
// and a failing set-up step ends it with 101.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "app/shared_state.hpp"
#include "settings/app_settings.hpp"
#include "shell_support.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

constexpr const char* kChildVar = "PELLMARSH_SHELL_TEST_CHILD";

// The program's side: run only as the child of the tests below.
TEST(ShellProcessChild, RunsTheDesktopApplication) {
    const char* mode = std::getenv(kChildVar);
    if (!mode) GTEST_SKIP() << "runs as a child process of ShellProcess";
    app::desktop::Options options;
    options.managed =
        app::dispatcher::managed_values(app::build_shared_state(settings::load_app_settings(), settings::AiSettings{}));
    const std::string m = mode;
    options.setup = [m](const platform::desktop::AppHandle& handle) -> util::Status {
        if (m == "fail") return util::make_error("the tray icon cannot be built");
        bool hidden = false;
        handle.with_window("main", [&](platform::Window& w) { hidden = !w.is_visible(); });
        if (!hidden) return util::make_error("the window \"main\" is missing or shown");
        handle.exit(0);  // as the tray's "Quit" does
        return {};
    };
    std::_Exit(app::desktop::run(std::move(options)));
}

struct ChildResult {
    int exit_code = -1;
    std::string stderr_text;
};

ChildResult run_child(const std::string& mode) {
    test::TempHome home;
    test::TempDir out;
    test::EnvVar child(kChildVar, mode);
    const std::string err_path = (out / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=ShellProcessChild.RunsTheDesktopApplication";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ChildResult result;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) return result;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.stderr_text = test::read_text(err_path);
    return result;
}

TEST(ShellProcess, QuitEndsTheProgramWithExitCodeZero) {
    SKIP_WITHOUT_DISPLAY();
    auto r = run_child("quit");
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("[Tarnwick]"), std::string::npos) << r.stderr_text;
}

TEST(ShellProcess, AFailingSetUpStepEndsTheProgramWith101) {
    SKIP_WITHOUT_DISPLAY();
    auto r = run_child("fail");
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.stderr_text.find("[Tarnwick] error while running the set-up step: the tray icon cannot be built\n"),
              std::string::npos)
        << r.stderr_text;
}

TEST(ShellProcess, WithoutADisplayTheApplicationCannotBeBuilt) {
    test::EnvVar no_display("DISPLAY", std::nullopt);
    test::EnvVar no_wayland("WAYLAND_DISPLAY", std::nullopt);
    auto r = run_child("quit");
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.stderr_text.find("[Tarnwick] error while building the application: cannot open the display\n"),
              std::string::npos)
        << r.stderr_text;
}

}  // namespace
