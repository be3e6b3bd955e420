#pragma once
// Command-line values of the stand-in tools.
#include <cerrno>
#include <cstdlib>
#include <string>

namespace tools {

// A whole decimal number with an optional sign and nothing else.
inline bool parse_long(const std::string& s, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace tools
