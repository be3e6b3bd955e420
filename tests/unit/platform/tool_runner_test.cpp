#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "capture/permissions.hpp"
#include "platform/tool_runner.hpp"
#include "llm/failure_state.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

using platform::run_command_with_timeout;
using ::testing::HasSubstr;

std::vector<std::string> lines_starting_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

// True once `pid` is gone or a zombie waiting for a parent that is not us.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// Waits (bounded) for a killed process to disappear.
bool await_gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t read_pid(const std::filesystem::path& file) { return static_cast<pid_t>(std::stol(test::read_text(file))); }

TEST(ToolRunner, CollectsMegabytesFromBothStreams) {
    // Standard error is filled first: a runner that read only standard
    // output to its end would block the tool on a full pipe.
    auto out = run_command_with_timeout(
        "sh", {"-c", "head -c 2000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o"}, 60);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->success());
    EXPECT_EQ(out->exit_code(), 0);
    EXPECT_EQ(out->out, std::string(3'000'000, 'o'));
    EXPECT_EQ(out->err, std::string(2'000'000, 'e'));
}

TEST(ToolRunner, PassesArgumentsUnchangedWithoutShellAndClosesInput) {
    auto out = run_command_with_timeout("sh", {"-c", "printf '%s|' \"$@\"; wc -c", "sh", "a b", "$HOME", "\"q\"", ""}, 10);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->out, "a b|$HOME|\"q\"||0\n");
}

TEST(ToolRunner, FailingToolIsReturnedWithItsStatusAndErrorText) {
    testing::internal::CaptureStderr();
    auto out = run_command_with_timeout("sh", {"-c", "echo partial; echo 'oops: bad input' >&2; exit 1"}, 10);
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->success());
    EXPECT_EQ(out->exit_code(), 1);
    EXPECT_EQ(out->out, "partial\n");
    EXPECT_EQ(out->err, "oops: bad input\n");
    EXPECT_EQ(printed, "");
}

TEST(ToolRunner, ToolEndedBySignalHasNoExitCode) {
    auto out = run_command_with_timeout("sh", {"-c", "kill -TERM $$"}, 10);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->success());
    EXPECT_EQ(out->exit_code(), std::nullopt);
}

TEST(ToolRunner, MissingToolPrintsOneSpawnLine) {
    testing::internal::CaptureStderr();
    auto out = run_command_with_timeout("pellmarsh-no-such-tool", {"x"}, 10);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out.has_value());
    EXPECT_EQ(printed, "[Subprocess] failed to spawn pellmarsh-no-such-tool: No such file or directory (os error 2)\n");
}

// A tool that cannot be started is announced by the runner, but an alert
// whose tool is missing is simply not shown: nothing is printed.
TEST(ToolRunner, AMissingToolIsAnnouncedUnlessItIsAnAlerts) {
    test::StandInTools tools;  // "osascript" is not among them
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* printed;
    };
    const Case cases[] = {
        {"a tool with a limit",
         [] { EXPECT_FALSE(run_command_with_timeout("osascript", {"-e", "x"}, 5).has_value()); },
         "[Subprocess] failed to spawn osascript: No such file or directory (os error 2)\n"},
        {"an alert tool", [] { EXPECT_FALSE(platform::run_alert_tool("osascript", {"-e", "x"}).has_value()); }, ""},
        {"the Screen Recording alert", [] { permissions::run_screen_capture_alert("Title", "Message"); }, ""},
        {"the AI failure alert", [] { llm_classification::run_empty_output_alert(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        c.run();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    }
}

struct HangCase {
    const char* name;
    const char* script;  // writes its own pid to $1 and its background child's to $2
};

class ToolRunnerHang : public ::testing::TestWithParam<HangCase> {};

TEST_P(ToolRunnerHang, AbandonsTheToolAndItsChildrenAtTheLimit) {
    test::TempDir dir;
    test::StandInTools tools;
    tools.add("kill", "exec /usr/bin/kill \"$@\"");
    const auto self_file = dir / "self";
    const auto child_file = dir / "child";
    testing::internal::CaptureStderr();
    auto out = run_command_with_timeout("sh", {"-c", GetParam().script, "sh", self_file.string(), child_file.string()}, 1);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(out.has_value());
    const pid_t self = read_pid(self_file);
    const pid_t child = read_pid(child_file);
    const auto lines = lines_starting_with(printed, "[Subprocess]");
    ASSERT_EQ(lines.size(), 1u) << printed;
    EXPECT_EQ(lines[0], "[Subprocess] sh timed out after 1s; killed pid " + std::to_string(self));
    // The tool was reaped by the runner; its background child was killed with it.
    EXPECT_TRUE(process_gone(self));
    const std::string id = std::to_string(self);
    EXPECT_EQ(tools.calls("kill"), (std::vector<std::vector<std::string>>{{"-9", "--", "-" + id}, {"-9", id}}));
    EXPECT_TRUE(await_gone(child));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRunnerHang,
    ::testing::Values(
        // Hangs itself while a background child holds the pipes too.
        HangCase{"HungWithChild", "echo $$ > \"$1\"; sleep 1000 & echo $! > \"$2\"; sleep 1000"},
        // Ends at once, leaving a background child holding the pipes.
        HangCase{"ExitsLeavingChild", "echo $$ > \"$1\"; sleep 1000 & echo $! > \"$2\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class RunOsascript : public ::testing::Test {
protected:
    test::StandInTools tools;
};

TEST_F(RunOsascript, PassesTheScriptAndTrimsTheAnswer) {
    tools.add("osascript", "printf '\\n  \\n  first line\\n\\nsecond line  \\n \\n'");
    EXPECT_EQ(platform::run_osascript("return \"x\"\nline two"), "first line\n\nsecond line");
    EXPECT_EQ(tools.calls("osascript"), (std::vector<std::vector<std::string>>{{"-e", "return \"x\"\nline two"}}));
}

TEST_F(RunOsascript, FailingScriptPrintsItsTrimmedErrorAndStillAnswers) {
    tools.add("osascript", "printf ' partial \\n'; printf '\\n  execution error: nope (-1728)  \\n' >&2; exit 1");
    testing::internal::CaptureStderr();
    const std::string answer = platform::run_osascript("s");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, "partial");
    EXPECT_EQ(printed, "[AppleScript Error] execution error: nope (-1728)\n");
}

TEST_F(RunOsascript, BlankErrorTextPrintsNothing) {
    tools.add("osascript", "printf 'answer'; printf ' \\n\\t\\n' >&2; exit 1");
    testing::internal::CaptureStderr();
    const std::string answer = platform::run_osascript("s");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(answer, "answer");
}

TEST_F(RunOsascript, MissingToolAnswersEmpty) {
    testing::internal::CaptureStderr();
    const std::string answer = platform::run_osascript("s");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, "");
    EXPECT_THAT(printed, HasSubstr("[Subprocess] failed to spawn osascript: "));
}

TEST(EscapeDoubleQuotes, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"Press \"OK\" now", "Press \\\"OK\\\" now"},
        {"no quotes here", "no quotes here"},
        {"back\\slash", "back\\slash"},
        {"\\\"", "\\\\\""},
        {"", ""},
        {"\"", "\\\""},
        {"Tracking Stopped \u2014 \"Settings\"", "Tracking Stopped \u2014 \\\"Settings\\\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(platform::escape_double_quotes(in), want) << in;
}

}  // namespace
