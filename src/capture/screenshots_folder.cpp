#include "capture/screenshots_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <vector>

#include "capture/screenshot_copy.hpp"
#include "platform/tool_runner.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace capture::screenshots_folder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoHome = "Home directory not found";
constexpr std::string_view kEmptyPath = "Screenshot path is empty";
constexpr std::string_view kCannotList = "Could not read screenshots folder";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

util::Result<fs::path> folder() {
    auto dir = screenshots_dir();
    if (!dir) return util::make_error(std::string(kNoHome));
    return *dir;
}

std::string path_text(const fs::path& p) { return util::text::sanitize_utf8(p.native()); }

util::Status create_folder(const fs::path& dir) { return util::fs::create_dirs(dir, 0700); }

// The real path, or nothing.
std::optional<std::string> real_path(const std::string& p) {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The resolved path of a screenshot of the folder, or the refusal.
util::Result<std::string> confined(const std::string& path) {
    const auto refuse = [] { return util::make_error(std::string(kNotAScreenshot)); };
    auto dir = screenshots_dir();
    if (!dir) return refuse();
    for (const auto& part : fs::path(path)) {
        if (part == "..") return refuse();
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse();  // no link, no FIFO, no folder
    const auto file = real_path(path);
    const auto base = real_path(dir->native());
    if (!file || !base) return refuse();
    const std::string prefix = *base == "/" ? *base : *base + "/";
    if (file->size() <= prefix.size() || file->compare(0, prefix.size(), prefix) != 0) return refuse();
    return *file;
}

// Reads a regular file without following a final link and without waiting
// on anything that is not a regular file.
util::Result<std::string> read_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return util::make_error(std::string(kNotAScreenshot));
        return util::make_error(util::fs::os_error_text(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return util::make_error(std::string(kNotAScreenshot));
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return util::make_error(util::fs::os_error_text(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

util::Status start_open(const std::string& argument) {
    if (auto failed = platform::start_without_waiting("open", {argument})) return util::make_error(*failed);
    return {};
}

}  // namespace

util::json::Ordered to_json(const ScreenCacheStats& stats) {
    util::json::Ordered o = util::json::Ordered::object();
    o["path"] = stats.path;
    o["bytes"] = stats.bytes;
    o["file_count"] = stats.file_count;
    return o;
}

SizeAndCount dir_byte_size_and_count(const fs::path& top) {
    SizeAndCount total;
    std::vector<std::string> pending{top.native()};
    bool first = true;
    while (!pending.empty()) {
        const std::string dir_path = std::move(pending.back());
        pending.pop_back();
        // The folder asked about may be reached through a link; those below never are.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (first ? 0 : O_NOFOLLOW);
        first = false;
        const int fd = ::open(dir_path.c_str(), flags);
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(dir_path + "/" + entry->d_name);
            } else {
                total.bytes = saturating_add(total.bytes, static_cast<std::uint64_t>(st.st_size));
                total.files = saturating_add(total.files, 1);
            }
        }
        ::closedir(dir);
    }
    return total;
}

std::string_view media_type_for(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const std::string_view raw = name.substr(dot + 1);
    if (!util::text::is_valid_utf8(raw)) return "application/octet-stream";
    const std::string ext = util::text::ascii_lower(raw);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return "application/octet-stream";
}

util::Result<std::string> get_screenshots_dir() {
    auto dir = folder();
    if (!dir) return util::make_error(dir.error());
    return path_text(*dir);
}

util::Status open_screenshots_folder() {
    auto dir = folder();
    if (!dir) return util::make_error(dir.error());
    if (auto made = create_folder(*dir); !made) return made;
    return start_open(dir->native());
}

util::Status open_screenshot(const std::string& path) {
    if (util::text::trim(path).empty()) return util::make_error(std::string(kEmptyPath));
    if (auto file = confined(path); !file) return util::make_error(file.error());
    return start_open(path);
}

util::Result<std::string> get_screenshot_data_url(const std::string& path) {
    const std::string trimmed = util::text::trim(path);
    if (trimmed.empty()) return util::make_error(std::string(kEmptyPath));
    auto file = confined(trimmed);
    if (!file) return util::make_error(file.error());
    auto bytes = read_regular_file(*file);
    if (!bytes) return util::make_error(bytes.error());
    std::string url = "data:";
    url += media_type_for(trimmed);
    url += ";base64,";
    url += util::base64::encode(*bytes);
    return url;
}

util::Result<ScreenCacheStats> get_screen_cache_stats() {
    auto dir = folder();
    if (!dir) return util::make_error(dir.error());
    ScreenCacheStats stats{path_text(*dir), 0, 0};
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0) return stats;
    const SizeAndCount measured = dir_byte_size_and_count(*dir);
    stats.bytes = measured.bytes;
    stats.file_count = measured.files;
    return stats;
}

util::Result<ScreenCacheStats> clear_screen_cache() {
    auto dir = folder();
    if (!dir) return util::make_error(dir.error());
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0) {
        if (auto made = create_folder(*dir); !made) return util::make_error(made.error());
        return get_screen_cache_stats();
    }
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return util::make_error(std::string(kCannotList));
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        std::error_code remove_ec;
        const auto status = fs::symlink_status(entry, remove_ec);
        if (remove_ec) continue;
        if (fs::is_directory(status)) {
            fs::remove_all(entry, remove_ec);
        } else {
            fs::remove(entry, remove_ec);
        }
    }
    return get_screen_cache_stats();
}

}  // namespace capture::screenshots_folder
