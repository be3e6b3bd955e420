#pragma once
// The whole program under a display: one running copy with its own home,
// runtime folder and environment, and a look at its dashboard window.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace x11test {

// The program in the build folder.
std::filesystem::path program_path();

// One running copy of the program (or of `exe`) with its own home and
// runtime folder; standard output and error go to files in `out`. `env`
// entries replace or add variables; an empty value removes one. Killed when
// dropped.
class Program {
public:
    Program(const std::filesystem::path& home, const std::filesystem::path& runtime, const std::filesystem::path& out,
            const std::map<std::string, std::string>& env = {},
            const std::filesystem::path& exe = program_path());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits for the program to end; its exit code (128 + signal when killed
    // by one), or -1 at the deadline.
    int wait_exit(std::chrono::milliseconds limit);

private:
    std::filesystem::path out_;
    pid_t pid_ = -1;
};

// The map state of the window titled "Pellmarsh Dashboard" that belongs to
// process `pid`, searched through the whole tree (the window manager
// reparents shown windows); nothing when there is none.
std::optional<int> dashboard_map_state(pid_t pid);

}  // namespace x11test
