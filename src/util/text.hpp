#pragma once
// Unicode text helpers. Lengths count characters (Unicode scalar values),
// never bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace util::text {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

std::size_t char_count(std::string_view s);
// The first `max_chars` characters of `s` (all of it when shorter).
std::string truncate_utf8(std::string_view s, std::size_t max_chars);

// White space by the Unicode White_Space property.
std::string trim(std::string_view s);
bool is_blank(std::string_view s);
// ASCII white space only (space, \t, \n, \v, \f, \r).
std::string trim_ascii(std::string_view s);

// Full Unicode lower-casing (locale independent).
std::string to_lower(std::string_view s);
// Lower-cases A-Z only.
std::string ascii_lower(std::string_view s);

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);

// `s` in double quotes with the usual escapes, as paths are quoted in
// messages: \" and \\, \n \r \t \0, other control characters as \u{1b},
// and bytes that are not valid UTF-8 as \xFF.
std::string debug_quote(std::string_view s);

}  // namespace util::text
