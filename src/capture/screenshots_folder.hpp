#pragma once
// The screenshots folder as the page sees it: its path, opening it or one
// screenshot in the file manager, one screenshot as a data URL, its size and
// file count, and emptying it. Nothing is cached; each call looks anew.
//
// Only files of the folder itself are ever opened or read for the page: a
// path must lie below the folder once every link is resolved, hold no ".."
// part, not be a link itself and name a regular file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace capture::screenshots_folder {

// The refusal of a path that is not a screenshot of the folder.
inline constexpr std::string_view kNotAScreenshot = "Not a screenshot in the screenshots folder";

// The answer of "get_screen_cache_stats" and "clear_screen_cache".
struct ScreenCacheStats {
    std::string path;  // the folder's path (invalid UTF-8 as U+FFFD)
    std::uint64_t bytes = 0;
    std::uint64_t file_count = 0;
    friend bool operator==(const ScreenCacheStats&, const ScreenCacheStats&) = default;
};

// {"path", "bytes", "file_count"} in that order.
util::json::Ordered to_json(const ScreenCacheStats& stats);

struct SizeAndCount {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    friend bool operator==(const SizeAndCount&, const SizeAndCount&) = default;
};

// The sizes and the number of everything below `folder` that is not a
// folder, at any depth; a link counts as itself and is never followed. What
// cannot be read counts as nothing; sums stop at the largest value.
SizeAndCount dir_byte_size_and_count(const std::filesystem::path& folder);

// The media type of a data URL by the file name's extension (any case):
// "image/png", "image/jpeg" (jpg, jpeg), "image/gif", "image/webp", else
// "application/octet-stream". A name whose only dot leads has no extension.
std::string_view media_type_for(std::string_view path);

// "get_screenshots_dir": the folder's path; neither created nor checked.
util::Result<std::string> get_screenshots_dir();
// "open_screenshots_folder": creates the folder (mode 0700) and opens it with
// "open", without waiting.
util::Status open_screenshots_folder();
// "open_screenshot": opens one screenshot of the folder with "open" (the
// path as given), without waiting.
util::Status open_screenshot(const std::string& path);
// "get_screenshot_data_url": "data:{media type};base64,{bytes}" of one
// screenshot of the folder (the path trimmed).
util::Result<std::string> get_screenshot_data_url(const std::string& path);
// "get_screen_cache_stats": zeros when the folder does not exist (nothing is created).
util::Result<ScreenCacheStats> get_screen_cache_stats();
// "clear_screen_cache": removes everything in the folder (links themselves,
// never what they point to; failures skipped), or creates it when missing;
// then measures it.
util::Result<ScreenCacheStats> clear_screen_cache();

}  // namespace capture::screenshots_folder
