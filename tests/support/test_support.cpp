#include "support/test_support.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pellmarsh-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

EnvVar::EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

EnvVar::~EnvVar() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

TempHome::TempHome() : home_("HOME", dir_.path().string()) {}

TimeZone::TimeZone(const std::string& tz) : var_("TZ", tz) { ::tzset(); }
TimeZone::~TimeZone() { ::tzset(); }

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

bool finishes_beside_fifo(const std::filesystem::path& fifo, const std::function<void()>& work,
                          std::chrono::milliseconds limit) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread runner([&] {
        work();
        done.set_value();
    });
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
    // Free a call stuck on the FIFO: a reader waits in its open for a writer,
    // a writer in its write for room.
    for (int round = 0; !in_time && finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
         ++round) {
        if (round == 400) {
            std::fprintf(stderr, "a call on %s never came back\n", fifo.c_str());
            std::abort();
        }
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader >= 0) {
            char buf[65536];
            while (::read(reader, buf, sizeof buf) > 0) {
            }
            ::close(reader);
        }
    }
    runner.join();
    return in_time;
}

int run_bound_by_file_modes(const std::filesystem::path& tree, const std::function<int()>& work) {
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    struct Owner {
        std::filesystem::path path;
        uid_t uid;
        gid_t gid;
    };
    std::vector<Owner> owners;
    if (root) {
        auto hand_over = [&](const std::filesystem::path& p) {
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0) return;
            owners.push_back({p, st.st_uid, st.st_gid});
            if (::lchown(p.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("lchown failed: " + p.string());
        };
        hand_over(tree);
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) hand_over(e.path());
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                     ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(125);
        }
        const int result = work();
        std::fflush(nullptr);
        ::_exit(result);
    }
    int status = 0;
    const bool ended = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    for (const auto& o : owners) (void)::lchown(o.path.c_str(), o.uid, o.gid);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
