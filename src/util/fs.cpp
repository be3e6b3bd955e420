#include "util/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace util::fs {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

Result<int> open_regular_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits until someone opens it for writing.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error{os_error_text(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Error{os_error_text(err)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A folder gives the system's own text, as reading it would.
        return Error{S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string(kNotRegularFile)};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    return read_file_head(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
    auto opened = open_regular_file(path);
    if (!opened) return Error{opened.error()};
    const UniqueFd fd(*opened);
    std::string out;
    char buf[65536];
    while (out.size() < max_bytes) {
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max_bytes - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<std::filesystem::path> resolve_final_link(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // a file still to be created
            return Error{os_error_text(errno)};
        }
        if (!S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) return Error{os_error_text(ec.value())};
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return Error{os_error_text(ELOOP)};
}

Status write_file_atomic(const std::filesystem::path& link_or_file, std::string_view bytes, unsigned mode) {
    // Replacing a link by a regular file would leave the file it points to
    // (in a synced or shared folder, say) with the old content.
    auto resolved = resolve_final_link(link_or_file);
    if (!resolved) return Error{resolved.error()};
    const std::filesystem::path& path = *resolved;
    std::random_device rd;
    auto tmp = path;
    tmp += fmt::format(".tmp-{}-{:08x}", ::getpid(), rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Error{os_error_text(errno)};
    auto fail = [&](int err) -> Status {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Error{os_error_text(err)};
    };
    if (::fchmod(fd, mode) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error{os_error_text(err)};
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error{os_error_text(err)};
    }
    // Make the rename itself durable.
    auto dir = path.parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Status create_dirs(const std::filesystem::path& path, unsigned mode) {
    std::filesystem::path current;
    for (auto it = path.begin(); it != path.end(); ++it) {
        current /= *it;
        if (current.empty() || current == current.root_path()) continue;
        if (::mkdir(current.c_str(), mode) != 0) {
            if (errno == EEXIST) {
                struct stat st {};
                if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
                // Something else stands in the way: the path itself, or a folder on it.
                const bool last = std::next(it) == path.end() || std::next(it)->empty();
                return Error{os_error_text(last ? EEXIST : ENOTDIR)};
            }
            return Error{os_error_text(errno)};
        }
        ::chmod(current.c_str(), mode);  // the umask may have narrowed it
    }
    return {};
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status FileLock::write_text(std::string_view text) {
    if (::ftruncate(fd_.get(), 0) != 0) return Error{os_error_text(errno)};
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{os_error_text(n < 0 ? errno : EIO)};
        done += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// Takes the flock on `fd` without waiting: false when another holder has it.
Result<bool> take_flock(const UniqueFd& fd, const std::filesystem::path& path) {
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return Error{fmt::format("cannot lock {}: {}", path.string(), os_error_text(errno))};
    }
}

}  // namespace

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() < 0) return Error{fmt::format("cannot open {}: {}", path.string(), os_error_text(errno))};
    auto taken = take_flock(fd, path);
    if (!taken) return Error{taken.error()};
    if (!*taken) return std::optional<FileLock>();
    return std::optional<FileLock>(FileLock(std::move(fd)));
}

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Error{fmt::format("cannot open {}: {}", path.string(), os_error_text(errno))};
    auto taken = take_flock(fd, path);
    if (!taken) return Error{taken.error()};
    if (!*taken) return std::optional<FolderLock>();
    return std::optional<FolderLock>(FolderLock(std::move(fd)));
}

Result<FileId> file_id(const std::filesystem::path& path, bool follow_links) {
    const char* name = path.empty() ? "." : path.c_str();
    struct stat st {};
    if ((follow_links ? ::stat(name, &st) : ::lstat(name, &st)) != 0) return Error{os_error_text(errno)};
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace util::fs
