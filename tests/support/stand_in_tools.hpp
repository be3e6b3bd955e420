#pragma once
// Recording stand-ins for the system tools: small shell scripts in a
// temporary bin folder that is put first on PATH for the life of the object.
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace test {

class StandInTools {
public:
    // PATH becomes the bin folder followed by the system folders only, so a
    // tool that is not added here is missing.
    StandInTools();
    StandInTools(const StandInTools&) = delete;
    StandInTools& operator=(const StandInTools&) = delete;

    const std::filesystem::path& bin() const { return bin_; }

    // Writes the executable `name` that records its arguments and then runs
    // `body` as a POSIX shell script with the same arguments. Gives its path.
    std::filesystem::path add(const std::string& name, const std::string& body = "");

    // Every recorded call of `name`, oldest first, each the list of its
    // arguments; a call whose record is still being written is not counted.
    std::vector<std::vector<std::string>> calls(const std::string& name) const;

private:
    TempDir dir_;
    std::filesystem::path bin_;
    EnvVar path_;
};

// Writes an executable POSIX shell script (the `body` after "#!/bin/sh").
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace test
