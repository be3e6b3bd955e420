#pragma once
// The statistics key of a window: a web browser is counted per site
// ("{browser}+{host}"), any other application by its name.
#include <optional>
#include <string>
#include <string_view>

namespace domain::browser_statistic_app {

// "Chrome+github.com" for a browser window, the name unchanged otherwise. The
// host comes from `url` when it names one, else from the title, else "unknown".
std::string statistic_app_key(std::string_view app, std::string_view window_title, const std::optional<std::string>& url);

// Trimmed, ASCII lower-case, without a leading "www.".
std::string normalize_host(std::string_view text);

// The piece as a host when it looks like one ("news.example.org", not "3.14").
std::optional<std::string> token_looks_like_host(std::string_view piece);

// The display name of a browser counted per site, by its application name.
std::optional<std::string_view> browser_display_name(std::string_view app);

}  // namespace domain::browser_statistic_app
