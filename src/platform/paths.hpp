#pragma once
// The user's folders, as the platform knows them.
#include <filesystem>
#include <optional>

namespace platform {

// The home folder: $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// The user's Downloads folder when the platform names one (on Linux: the XDG
// user-dirs setting), else nothing.
std::optional<std::filesystem::path> downloads_dir();

// The running executable's path.
std::optional<std::filesystem::path> executable_path();

}  // namespace platform
