#pragma once
// Runs the system tools whose answers the program needs ("screencapture",
// "sips", "ocr", "osascript") as child processes with a time limit, and
// starts those whose answer nobody waits for ("open").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace platform {

// What one finished run of a tool captured.
struct ToolOutput {
    int status = 0;    // the raw wait status; 0 means exit code 0, not ended by a signal
    std::string out;   // every byte written to standard output
    std::string err;   // every byte written to standard error

    bool success() const { return status == 0; }
    // The exit code, or nothing when the tool was ended by a signal.
    std::optional<int> exit_code() const;
};

// Starts `program` (a bare name looked up on PATH, or a path) with `args`,
// one argument each and no shell, standard input from the null device, and
// collects both output streams until it ends. Gives nothing when the tool
// cannot be started (one "[Subprocess] failed to spawn" line on standard
// error), cannot be waited for, or runs past `limit_secs`; in the last case
// its process group is killed and one "[Subprocess] ... timed out" line is
// printed on standard error.
std::optional<ToolOutput> run_command_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                                   std::uint64_t limit_secs);

// The same for a dialog tool that runs until the user answers it (an alert):
// no time limit, and nothing printed when the tool cannot be started (the
// alert is then simply not shown).
std::optional<ToolOutput> run_alert_tool(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (looked up on PATH) with `args`, inheriting the program's
// standard streams, and waits for it without a time limit. Gives its raw wait
// status, or nothing when it cannot be started or waited for.
std::optional<int> run_command_inheriting_streams(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (a bare name looked up on PATH, or a path) with `args`,
// one argument each and no shell, standard input from the null device, and
// does not wait for it: a thread of its own reaps it when it ends, so no
// child is left behind as a zombie. Gives the system's error text when the
// program cannot be started, nothing when it started.
std::optional<std::string> start_without_waiting(const std::string& program, const std::vector<std::string>& args);

// Runs one AppleScript text through "osascript -e" with a 5 s limit and gives
// its trimmed answer ("" when nothing came back). A failing script's trimmed
// standard error, when not empty, is printed as an "[AppleScript Error]" line.
std::string run_osascript(const std::string& script);

// Runs one AppleScript text and gives its trimmed answer; `run_osascript`
// is the real one.
using ScriptRunner = std::function<std::string(const std::string&)>;

// Puts a backslash before every double-quote character; nothing else changes.
std::string escape_double_quotes(std::string_view text);

}  // namespace platform
