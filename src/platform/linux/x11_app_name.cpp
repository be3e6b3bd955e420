#include "platform/linux/x11_app_name.hpp"

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace platform::x11 {
namespace {

using util::text::ascii_lower;
using util::text::trim_ascii;

// The value of `key` in the [Desktop Entry] group (raw, untrimmed of escapes).
std::optional<std::string> main_group_value(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    std::string line;
    bool in_main = false;
    while (std::getline(in, line)) {
        std::string t = trim_ascii(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            in_main = t == "[Desktop Entry]";
            continue;
        }
        if (!in_main) continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (trim_ascii(std::string_view(t).substr(0, eq)) == key) return trim_ascii(std::string_view(t).substr(eq + 1));
    }
    return std::nullopt;
}

std::string unescape(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            switch (n) {
                case 's': out += ' '; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '\\': out += '\\'; break;
                default: out += '\\'; out += n; break;
            }
        } else {
            out += v[i];
        }
    }
    return out;
}

std::optional<std::string> read_small_file(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    auto text = util::fs::read_file(p);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

// Browsers that some systems name at greater length than the name they go by
// elsewhere, which is the one the program knows them by. Only the whole
// name, trimmed and ignoring case, is matched.
constexpr std::pair<std::string_view, std::string_view> kBrowserNames[] = {
    {"firefox esr", "Firefox"},
    {"firefox-esr", "Firefox"},
    {"chromium web browser", "Chromium"},
    {"chromium-browser", "Chromium"},
    {"brave web browser", "Brave Browser"},
    {"brave-browser", "Brave Browser"},
};

std::string known_browser_name(std::string name) {
    const std::string key = ascii_lower(trim_ascii(name));
    for (const auto& [longer, known] : kBrowserNames) {
        if (key == longer) return std::string(known);
    }
    return name;
}

std::optional<std::string> process_command_name(std::int64_t pid) {
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/comm");
    if (!text) return std::nullopt;
    std::string name = trim_ascii(*text);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> desktop_entry_name(const std::string& text) {
    if (auto hidden = main_group_value(text, "Hidden"); hidden && *hidden == "true") return std::nullopt;
    auto name = main_group_value(text, "Name");
    if (!name) return std::nullopt;
    std::string n = trim_ascii(unescape(*name));
    if (n.empty()) return std::nullopt;
    return n;
}

std::optional<std::string> desktop_entry_wm_class(const std::string& text) {
    auto v = main_group_value(text, "StartupWMClass");
    if (!v || v->empty()) return std::nullopt;
    return unescape(*v);
}

AppNames::AppNames(std::vector<std::filesystem::path> application_dirs) : dirs_(std::move(application_dirs)) {}

std::vector<std::filesystem::path> AppNames::default_dirs() {
    std::vector<std::filesystem::path> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home == '/') {
        dirs.emplace_back(std::filesystem::path(data_home) / "applications");
    } else if (auto home = platform::home_dir(); home && home->is_absolute()) {
        dirs.emplace_back(*home / ".local/share/applications");
    }
    std::string data_dirs = "/usr/local/share:/usr/share";
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) data_dirs = d;
    std::size_t pos = 0;
    while (pos <= data_dirs.size()) {
        std::size_t end = data_dirs.find(':', pos);
        if (end == std::string::npos) end = data_dirs.size();
        std::string dir = data_dirs.substr(pos, end - pos);
        if (!dir.empty() && dir[0] == '/') dirs.emplace_back(std::filesystem::path(dir) / "applications");
        pos = end + 1;
    }
    return dirs;
}

std::optional<std::string> AppNames::entry_name_by_file(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return std::nullopt;
    for (const auto& dir : dirs_) {
        auto text = read_small_file(dir / (id + ".desktop"));
        if (!text) continue;
        // The first folder holding the entry decides, also when it hides it.
        return desktop_entry_name(*text);
    }
    return std::nullopt;
}

std::optional<std::string> AppNames::entry_name_by_wm_class(const std::string& cls) {
    if (!indexed_) {
        indexed_ = true;
        // Later folders first, so that entries of earlier folders win.
        for (auto dir = dirs_.rbegin(); dir != dirs_.rend(); ++dir) {
            std::error_code ec;
            std::filesystem::recursive_directory_iterator it(*dir, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (it->path().extension() != ".desktop") continue;
                auto text = read_small_file(it->path());
                if (!text) continue;
                auto wm_class = desktop_entry_wm_class(*text);
                auto name = desktop_entry_name(*text);
                if (wm_class && name) by_wm_class_[ascii_lower(*wm_class)] = *name;
            }
        }
    }
    auto it = by_wm_class_.find(ascii_lower(cls));
    if (it == by_wm_class_.end()) return std::nullopt;
    return it->second;
}

std::string AppNames::name_for(const std::string& instance, const std::string& cls, std::optional<std::int64_t> pid) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(instance, cls);
    if (auto it = cache_.find(key); it != cache_.end() && !it->second.empty()) return it->second;

    std::optional<std::string> name;
    for (const std::string& id : {cls, ascii_lower(cls), instance, ascii_lower(instance)}) {
        if ((name = entry_name_by_file(id))) break;
    }
    if (!name && !cls.empty()) name = entry_name_by_wm_class(cls);
    if (!name && !instance.empty()) name = entry_name_by_wm_class(instance);
    if (!name && !cls.empty()) name = cls;
    if (!name && !instance.empty()) name = instance;
    if (name) {
        std::string known = known_browser_name(std::move(*name));
        cache_[key] = known;
        return known;
    }
    // No class at all: the process's own name, which is not kept (another
    // process may carry the same empty class).
    if (pid) {
        if (auto comm = process_command_name(*pid)) return known_browser_name(std::move(*comm));
    }
    return "";
}

}  // namespace platform::x11
