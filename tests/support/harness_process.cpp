#include "support/harness_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace test {

namespace {

// Waits for the first whole line of the file the harness writes to.
std::optional<std::string> first_line_of(const std::filesystem::path& file) {
    std::optional<std::string> line;
    wait_until(
        [&] {
            const std::string text = std::filesystem::exists(file) ? read_text(file) : std::string();
            const auto end = text.find('\n');
            if (end == std::string::npos) return false;
            line = text.substr(0, end + 1);
            return true;
        },
        std::chrono::seconds(30));
    return line;
}

}  // namespace

HarnessProcess::HarnessProcess(std::optional<std::filesystem::path> given_home, std::vector<std::string> options,
                               std::optional<std::filesystem::path> output_file) {
    if (given_home) {
        home = *given_home;
    } else {
        own_home_.emplace();
        home = own_home_->path();
    }
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output_file) {
        posix_spawn_file_actions_addopen(&actions, 1, output_file->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
    }
    std::vector<std::string> args = {std::string(PELLMARSH_BUILD_DIR) + "/pellmarsh-harness", "--home", home.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0) ::close(out[1]);
    if (spawned != 0) {
        if (out[0] >= 0) ::close(out[0]);
        throw std::runtime_error("spawn");
    }
    if (output_file) {
        auto line = first_line_of(*output_file);
        if (!line) return;  // port stays 0; the test reports it
        first_line = *line;
    } else {
        FILE* stream = ::fdopen(out[0], "r");
        char line[512] = {};
        const bool got_line = std::fgets(line, sizeof line, stream) != nullptr;
        std::fclose(stream);
        if (!got_line) return;  // port stays 0; the test reports it
        first_line = line;
    }
    std::smatch m;
    if (std::regex_match(first_line, m, std::regex(R"(listening http://127\.0\.0\.1:(\d+) token ([0-9a-f]{32,})\n)"))) {
        port = std::stoi(m[1]);
        token = m[2];
    }
    util::http::global_init();
}

HarnessProcess::~HarnessProcess() {
    if (pid_ > 0) stop();
}

int HarnessProcess::stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

util::http::Response HarnessProcess::request(const std::string& method, const std::string& path,
                                             const std::string& body, bool with_token) {
    util::http::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    r.body = body;
    if (with_token) r.headers.push_back({"X-Harness-Token", token});
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    auto client = util::http::Client::create().value();
    auto outcome = client.send(r);
    if (!outcome.ok()) throw std::runtime_error(outcome.failure().description);
    return outcome.response();
}

std::string HarnessProcess::invoke(const std::string& body) { return request("POST", "/invoke", body).text; }

}  // namespace test
