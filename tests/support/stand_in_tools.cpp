#include "support/stand_in_tools.hpp"

#include <stdexcept>

namespace test {

namespace fs = std::filesystem;

namespace {

fs::path make_bin(const TempDir& dir) {
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "calls");
    return dir.path() / "bin";
}

}  // namespace

void write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

StandInTools::StandInTools() : bin_(make_bin(dir_)), path_("PATH", bin_.string() + ":/usr/bin:/bin") {}

fs::path StandInTools::add(const std::string& name, const std::string& body) {
    const fs::path log = dir_.path() / "calls" / name;
    // One record per call: the count, then each argument, each ended by NUL.
    const std::string recorder = "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> '" +
                                 log.string() + "'\n";
    const fs::path path = bin_ / name;
    write_script(path, recorder + body);
    return path;
}

std::vector<std::vector<std::string>> StandInTools::calls(const std::string& name) const {
    const std::string data = read_text(dir_.path() / "calls" / name);
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < data.size()) {
        const auto end = data.find('\0', start);
        if (end == std::string::npos) throw std::runtime_error("unterminated call record of " + name);
        fields.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::vector<std::string>> calls;
    for (std::size_t i = 0; i < fields.size();) {
        const std::size_t count = std::stoul(fields[i++]);
        if (i + count > fields.size()) throw std::runtime_error("short call record of " + name);
        calls.emplace_back(fields.begin() + static_cast<long>(i), fields.begin() + static_cast<long>(i + count));
        i += count;
    }
    return calls;
}

}  // namespace test
