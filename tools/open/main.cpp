// open [-R] <address, file or folder>...
//
// Hands each address, file or folder to the desktop's default application
// through xdg-open and exits with xdg-open's status. With -R the folder that
// holds each path is opened instead. A file or folder that does not exist
// exits 1 with "The file ... does not exist."; the addresses of the macOS
// System Settings panes have no counterpart here and exit 1.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// "scheme:..." with a scheme of at least two characters (so that a Windows-like
// "C:" or a plain path is not taken for one).
bool is_address(const std::string& s) {
    std::size_t colon = s.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool starts_with_ci(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

int xdg_open(const std::string& target) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (err != 0) {
        std::fprintf(stderr, "open: cannot run xdg-open: %s\n", std::strerror(err));
        return 1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool reveal = false;
    std::vector<std::string> targets;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-R") {
            reveal = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i) targets.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "open: unknown option %s\nusage: open [-R] <address, file or folder>...\n", a.c_str());
            return 1;
        } else {
            targets.push_back(a);
        }
    }
    if (targets.empty()) {
        std::fputs("usage: open [-R] <address, file or folder>...\n", stderr);
        return 1;
    }

    int result = 0;
    for (const std::string& t : targets) {
        std::string target = t;
        if (is_address(t)) {
            if (starts_with_ci(t, "x-apple.systempreferences:")) {
                std::fprintf(stderr, "open: no application can open %s\n", t.c_str());
                result = 1;
                continue;
            }
            if (reveal) {
                std::fprintf(stderr, "open: -R needs a file path, not %s\n", t.c_str());
                result = 1;
                continue;
            }
        } else {
            std::error_code ec;
            std::filesystem::path p = std::filesystem::absolute(t, ec);
            if (ec || !std::filesystem::exists(p, ec)) {
                std::fprintf(stderr, "The file %s does not exist.\n", (ec ? t : p.string()).c_str());
                result = 1;
                continue;
            }
            if (reveal) {
                // The folder that holds the file (or the folder).
                std::string s = p.string();
                while (s.size() > 1 && s.back() == '/') s.pop_back();
                p = std::filesystem::path(s).parent_path();
            }
            target = p.string();
        }
        int status = xdg_open(target);
        if (status != 0) result = status;
    }
    return result;
}
