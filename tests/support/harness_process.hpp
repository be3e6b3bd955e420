#pragma once
// build/pellmarsh-harness run as a child process for a test: started with a
// home folder (a fresh one unless given) and any further options, it is
// stopped at the end. The child inherits this process's environment (set TZ
// with test::TimeZone or test::EnvVar before starting it).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "util/http.hpp"

namespace test {

class HarnessProcess {
public:
    // With `output_file`, everything the harness writes to standard output
    // and standard error goes to that file (the first line included), for
    // tests that check what the program prints.
    explicit HarnessProcess(std::optional<std::filesystem::path> home = std::nullopt,
                            std::vector<std::string> options = {},
                            std::optional<std::filesystem::path> output_file = std::nullopt);
    ~HarnessProcess();
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    // Sends SIGTERM and waits; gives the exit code (-1 when it did not exit).
    int stop();

    util::http::Response request(const std::string& method, const std::string& path, const std::string& body = "",
                                 bool with_token = true);
    // The body of a POST /invoke.
    std::string invoke(const std::string& body);

    std::filesystem::path home;
    std::string first_line;
    int port = 0;
    std::string token;

private:
    std::optional<TempDir> own_home_;
    pid_t pid_ = 0;
};

}  // namespace test
