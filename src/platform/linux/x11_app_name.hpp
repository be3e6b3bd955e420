#pragma once
// The human name of an application, from the class its windows carry
// (WM_CLASS): the Name of its desktop entry, else the class itself; a few
// browsers by the shorter name they go by elsewhere.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

class AppNames {
public:
    // `application_dirs`: the folders of desktop entries, the one that wins
    // first.
    explicit AppNames(std::vector<std::filesystem::path> application_dirs);

    // The "applications" folders of XDG_DATA_HOME and XDG_DATA_DIRS (with
    // their defaults), in precedence order.
    static std::vector<std::filesystem::path> default_dirs();

    // The name for a window of class `cls` and instance `instance` owned by
    // `pid`: the desktop entry's Name (entry found by file name, then by its
    // StartupWMClass), else the class, else the instance, else the process's
    // command name, else "". A browser named at length ("Firefox ESR",
    // "Chromium Web Browser", "Brave Web Browser" or their class names) is
    // given the name it goes by elsewhere ("Firefox", "Chromium", "Brave
    // Browser"). Answers are kept for the life of the object.
    std::string name_for(const std::string& instance, const std::string& cls, std::optional<std::int64_t> pid);

private:
    std::optional<std::string> entry_name_by_file(const std::string& id);
    std::optional<std::string> entry_name_by_wm_class(const std::string& cls);

    std::vector<std::filesystem::path> dirs_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> cache_;
    bool indexed_ = false;
    std::map<std::string, std::string> by_wm_class_;  // StartupWMClass -> Name
};

// The Name key of a desktop entry's main group, unescaped; nothing when the
// text is no showable entry (no Name, or Hidden).
std::optional<std::string> desktop_entry_name(const std::string& text);
// The StartupWMClass key of the main group, when present.
std::optional<std::string> desktop_entry_wm_class(const std::string& text);

}  // namespace platform::x11
