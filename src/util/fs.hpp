#pragma once
// File helpers shared by every writer of the program's own files.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace util::fs {

// Reads a whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file in the same folder, flushes it to disk
// and renames it over `path`, so that a crash never leaves a truncated file.
// The file gets `mode` (owner read/write by default).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// Creates the folder and its missing parents; folders this call creates get
// `mode`. An existing folder keeps its mode.
Status create_dirs(const std::filesystem::path& path, unsigned mode = 0700);

// The text of an errno value, as the system states it ("No such file or directory (os error 2)").
std::string os_error_text(int err);

}  // namespace util::fs
