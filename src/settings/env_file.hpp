#pragma once
// The optional environment file (".env.production" or ".env") read at start.
//
// Syntax: one KEY=VALUE per line; blank lines and lines starting with "#"
// are skipped; an optional "export " before the key; white space around the
// "=" is ignored. A value is either unquoted (trailing white space and a
// " # comment" dropped), in single quotes (taken literally) or in double
// quotes (with the escapes \n \r \t \\ \" \$ \'); a quoted value may span
// lines. After a closing quote only white space and a comment may follow.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace settings::env_file {

// Loads the file's variables into the process environment. A variable that
// is already set keeps its value. The whole file is read first: a faulty
// line sets nothing at all, and the error names the line by its number only
// (its text may hold a secret).
util::Status load(const std::filesystem::path& path);

// The places to look, in order: ".env.production" then ".env" in the parent
// of `source_dir` (the source folder recorded at build time), in the folder of
// `executable`, and in "Resources" beside that folder. A place whose folder
// cannot be derived is left out.
std::vector<std::filesystem::path> candidates(const std::optional<std::filesystem::path>& source_dir,
                                              const std::optional<std::filesystem::path>& executable);

// Loads the first candidate that is a regular file and loads without error;
// one line on `out` for the file loaded, one line on `err` for each file that
// failed, and one line on `err` naming `source_dir` when none loaded. Gives
// the path loaded.
std::optional<std::filesystem::path> load_first(const std::vector<std::filesystem::path>& candidates,
                                                std::string_view source_dir, std::ostream& out,
                                                std::ostream& err);

// Start-up's search: the source folder recorded by the build and the running
// executable's path, with messages on standard output and standard error.
std::optional<std::filesystem::path> load_at_startup();

}  // namespace settings::env_file
