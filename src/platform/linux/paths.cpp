#include "platform/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace platform {

std::optional<std::filesystem::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir && *result->pw_dir) {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> downloads_dir() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    std::filesystem::path config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        config = x;
    } else {
        config = *home / ".config";
    }
    auto text = util::fs::read_file(config / "user-dirs.dirs");
    if (!text) return std::nullopt;
    // Lines look like: XDG_DOWNLOAD_DIR="$HOME/Downloads"
    std::size_t pos = 0;
    const std::string& s = *text;
    while (pos < s.size()) {
        std::size_t end = s.find('\n', pos);
        if (end == std::string::npos) end = s.size();
        std::string line = util::text::trim_ascii(std::string_view(s).substr(pos, end - pos));
        pos = end + 1;
        const std::string key = "XDG_DOWNLOAD_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            if (rest.empty()) return std::nullopt;  // the home folder itself means "no Downloads folder"
            return *home / rest;
        }
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace platform
