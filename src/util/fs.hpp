#pragma once
// File helpers shared by every writer of the program's own files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace util::fs {

// Opens an existing file for reading without ever waiting: whatever is not a
// regular file is refused, a folder with the system's text for reading one,
// anything else (a FIFO, a device, a socket) with `kNotRegularFile`, instead
// of being opened in earnest, which for a FIFO would wait for a writer for
// ever. The descriptor returned (the caller
// closes it) reads in the usual blocking way.
Result<int> open_regular_file(const std::filesystem::path& path);
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Reads a whole regular file as bytes (see `open_regular_file`).
Result<std::string> read_file(const std::filesystem::path& path);
// Reads at most the first `max_bytes` bytes of a regular file.
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `bytes` to a temporary file in the same folder, flushes it to disk
// and renames it over `path`, so that a crash never leaves a truncated file.
// The file gets `mode` (owner read/write by default). When `path` is a
// symbolic link, the file it finally points to is replaced the same way, in
// that file's own folder, and the link stays as it is.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// The file that `path` names after following symbolic links at its end (the
// path itself when it is no link or does not exist). Relative link targets
// count from the link's folder; a loop of links is an error.
Result<std::filesystem::path> resolve_final_link(const std::filesystem::path& path);

// Creates the folder and its missing parents; folders this call creates get
// `mode`. An existing folder keeps its mode.
Status create_dirs(const std::filesystem::path& path, unsigned mode = 0700);

// An open file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// An exclusive lock on a file, held until the object is dropped or the
// process ends, however it ends: the system lets go of it then, so a lock
// is never left behind by a copy that was killed. The file keeps a short
// text of its holder's for others to read.
class FileLock {
public:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

    // Replaces the file's text with `text`.
    Status write_text(std::string_view text);

private:
    UniqueFd fd_;  // closing it lets go of the lock
};

// Takes the lock on the file at `path` (created owner-only when missing,
// never through a symbolic link) without waiting: nothing when another
// holder, in this process or another, has it.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// An exclusive lock on a folder itself, held like a FileLock. Files removed,
// renamed or replaced in the folder leave it as it is.
class FolderLock {
public:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;  // closing it lets go of the lock
};

// Takes the lock on the existing folder at `path` without waiting: nothing
// when another holder has it. Symbolic links on the way are followed, so
// every path that leads to the folder takes the same lock.
Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& path);

// Which file or folder a path leads to (after following its links): the
// same for every path to it, for as long as it exists. Without
// `follow_links`, the entry at the path itself (a link is a file of its own).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};
Result<FileId> file_id(const std::filesystem::path& path, bool follow_links = true);

// The text of an errno value, as the system states it ("No such file or directory (os error 2)").
std::string os_error_text(int err);

}  // namespace util::fs
