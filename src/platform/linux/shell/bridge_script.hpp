#pragma once
#include <string>
#include <string_view>

namespace platform::linux_shell {

// The name of the script message channel the page bridge posts to.
inline constexpr std::string_view kMessageChannel = "pellmarsh";

// The page bridge injected at document start into the window `label`.
std::string bridge_script(std::string_view label);

}  // namespace platform::linux_shell
