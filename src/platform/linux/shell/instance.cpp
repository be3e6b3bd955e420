// One running copy per single-instance slot, user and runtime folder: a lock
// file held with flock() marks the running copy, which listens on a unix
// socket beside it. A second launch finds the lock taken, connects, writes
// "show" and leaves; it never waits on a copy that takes no calls, and never
// removes the socket of a copy that still listens.
// Both files live in the user's runtime folder (mode 0700), so only the
// user's own processes reach them; a lock left by a crashed copy is released
// by the kernel. Both are named after the slot, so copies on different slots
// never take each other's names. The socket's path is the copy's address, by
// which launches with another runtime folder reach it too (the copy only
// answers its own user).
#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "platform/shell.hpp"
#include "util/fs.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

util::Result<fs::path> runtime_dir(std::string_view app_id) {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
        struct stat st {};
        if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return fs::path(x);
    }
    fs::path dir = fs::temp_directory_path() / fmt::format("{}-{}", app_id, ::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return util::make_error(fmt::format("cannot create {}: {}", dir.string(), util::fs::os_error_text(errno)));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        return util::make_error(fmt::format("{} is not a private folder of this user", dir.string()));
    }
    return dir;
}

// The file name of the socket of the slot `slot`.
std::string socket_name(std::string_view slot) { return fmt::format("{}.sock", slot); }

// How long a launch keeps knocking at a copy that does not answer.
constexpr std::chrono::seconds kInstancePatience{2};

util::Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return util::make_error("the socket path is too long: " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// The file that `path` names itself; nothing when there is none.
std::optional<util::fs::FileId> socket_file(const fs::path& path) {
    auto id = util::fs::file_id(path, /*follow_links=*/false);
    return id ? std::optional(*id) : std::nullopt;
}

class SocketInstanceLock final : public InstanceLock {
public:
    SocketInstanceLock(util::fs::UniqueFd lock_fd, util::fs::UniqueFd listen_fd, fs::path socket_path)
        : lock_fd_(std::move(lock_fd)), listen_fd_(std::move(listen_fd)), socket_path_(std::move(socket_path)),
          socket_id_(socket_file(socket_path_)) {}

    ~SocketInstanceLock() override {
        if (watch_id_) g_source_remove(watch_id_);
        listen_fd_.reset();
        // Only this copy's own socket: once removed from outside, the name
        // may have gone to another copy's.
        if (socket_id_ && socket_file(socket_path_) == socket_id_) ::unlink(socket_path_.c_str());
        lock_fd_.reset();  // releases the flock
    }

    std::string address() const override { return socket_path_.string(); }

    void watch(std::function<void()> on_reopen) override {
        on_reopen_ = std::move(on_reopen);
        if (!watch_id_) watch_id_ = g_unix_fd_add(listen_fd_.get(), G_IO_IN, &SocketInstanceLock::on_accept, this);
    }

private:
    struct Connection {
        SocketInstanceLock* owner;
        int fd;
        std::string received;
    };

    static gboolean on_accept(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<SocketInstanceLock*>(data);
        for (;;) {
            int fd = ::accept4(self->listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) break;
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
                ::close(fd);
                continue;
            }
            auto* conn = new Connection{self, fd, {}};
            g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               &SocketInstanceLock::on_readable, conn, [](gpointer p) {
                                   auto* c = static_cast<Connection*>(p);
                                   ::close(c->fd);
                                   delete c;
                               });
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* conn = static_cast<Connection*>(data);
        char buf[64];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                conn->received.append(buf, static_cast<std::size_t>(n));
                if (conn->received.size() > 256) return G_SOURCE_REMOVE;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
            break;  // end of the request (or an error)
        }
        if (conn->received == "show\n" && conn->owner->on_reopen_) conn->owner->on_reopen_();
        return G_SOURCE_REMOVE;
    }

    util::fs::UniqueFd lock_fd_;
    util::fs::UniqueFd listen_fd_;
    fs::path socket_path_;
    std::optional<util::fs::FileId> socket_id_;
    guint watch_id_ = 0;
    std::function<void()> on_reopen_;
};

// What a knock at a copy's socket found.
enum class Knock {
    Answered,  // a copy listens there and was asked to show itself
    Busy,      // a copy listens there but takes no calls now (stopped, or stuck)
    Nobody,    // no socket, or none that listens
};

// Asks the copy listening at `addr` to show itself, without ever waiting: a
// copy that does not take its calls fills its queue, and a connection
// beyond that would wait for as long as it is stopped.
Knock ask_running_copy(const sockaddr_un& addr) {
    const util::fs::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return Knock::Nobody;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return errno == EAGAIN || errno == EINPROGRESS ? Knock::Busy : Knock::Nobody;
    }
    // Taken by the copy whenever it reads its queue, also after this end closed.
    static constexpr char kRequest[] = "show\n";
    const ssize_t sent = ::send(fd.get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent == static_cast<ssize_t>(sizeof kRequest - 1) ? Knock::Answered : Knock::Busy;
}

// Knocks at `addr` until a copy there answers or `deadline` passes; with
// `nobody_ends`, also as soon as nobody listens there. Gives the last knock.
Knock knock_until(const sockaddr_un& addr, std::chrono::steady_clock::time_point deadline, bool nobody_ends) {
    for (;;) {
        const Knock knock = ask_running_copy(addr);
        if (knock == Knock::Answered || (nobody_ends && knock == Knock::Nobody) ||
            std::chrono::steady_clock::now() >= deadline) {
            return knock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

const std::size_t kInstanceAddressMax = sizeof(sockaddr_un::sun_path) - 1;

util::Result<std::string> instance_address(std::string_view app_id, std::string_view slot) {
    auto dir = runtime_dir(app_id);
    if (!dir) return util::make_error(dir.error());
    return (*dir / socket_name(slot)).string();
}

bool ask_to_show(std::string_view address, std::string_view slot) {
    const fs::path path(address);
    if (path.filename() != socket_name(slot)) return false;
    auto addr = socket_address(path);
    return addr && ask_running_copy(*addr) == Knock::Answered;
}

util::Result<std::unique_ptr<InstanceLock>> claim_single_instance(std::string_view app_id, std::string_view slot) {
    auto dir = runtime_dir(app_id);
    if (!dir) return util::make_error(dir.error());
    const fs::path lock_path = *dir / fmt::format("{}.lock", slot);
    const fs::path socket_path = *dir / socket_name(slot);
    auto addr = socket_address(socket_path);
    if (!addr) return util::make_error(addr.error());

    util::fs::UniqueFd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock_fd.get() < 0) {
        return util::make_error(fmt::format("cannot open {}: {}", lock_path.string(), util::fs::os_error_text(errno)));
    }
    const auto deadline = std::chrono::steady_clock::now() + kInstancePatience;
    const bool locked = ::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) {
        return util::make_error(fmt::format("cannot lock {}: {}", lock_path.string(), util::fs::os_error_text(errno)));
    }
    // Held: the running copy may be between taking the lock and listening.
    // Taken: a socket at the path was left by a copy that ended without
    // cleaning up, unless a copy still listens there (its lock file removed,
    // as cleaners of old files in /tmp do); that one is asked to show itself
    // and is never cut off.
    const Knock knock = knock_until(*addr, deadline, /*nobody_ends=*/locked);
    if (knock == Knock::Answered) return std::unique_ptr<InstanceLock>();
    if (!locked || knock == Knock::Busy) {
        return util::make_error("another copy of the program is running but does not answer");
    }
    ::unlink(socket_path.c_str());
    util::fs::UniqueFd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listen_fd.get() < 0 ||
        ::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(listen_fd.get(), 8) != 0) {
        return util::make_error(
            fmt::format("cannot listen on {}: {}", socket_path.string(), util::fs::os_error_text(errno)));
    }
    return std::unique_ptr<InstanceLock>(
        std::make_unique<SocketInstanceLock>(std::move(lock_fd), std::move(listen_fd), socket_path));
}

}  // namespace platform
