#include "util/fs.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace util::fs {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

Result<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{os_error_text(errno)};
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Error{os_error_text(err)};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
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

}  // namespace util::fs
