#include "support/stand_in_tools.hpp"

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
    // A record is written a field at a time: the last one may still be
    // coming, and counts once it is whole.
    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) {
        fields.push_back(data.substr(start, end - start));
    }
    std::vector<std::vector<std::string>> calls;
    for (std::size_t i = 0; i < fields.size();) {
        const std::size_t count = std::stoul(fields[i++]);
        if (i + count > fields.size()) break;
        calls.emplace_back(fields.begin() + static_cast<long>(i), fields.begin() + static_cast<long>(i + count));
        i += count;
    }
    return calls;
}

}  // namespace test
