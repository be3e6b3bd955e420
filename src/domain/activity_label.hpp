#pragma once
// The short activity label that is stored and shown for a capture.
#include <string>
#include <string_view>

namespace domain::activity_label {

// At most 30 characters: the label trimmed (or "{app}: {title}" when it is
// blank); a base under 20 characters gets " - " and the trimmed title (or
// the trimmed app) appended unless it already contains that text; then the
// first 30 characters, trimmed.
std::string normalize_short_activity_label(std::string_view label, std::string_view app, std::string_view window_title);

}  // namespace domain::activity_label
