#pragma once
// Helpers shared by the tests.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/time.hpp"

namespace test {

// A fresh temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object (unset when
// `value` is empty-optional), restoring the old value afterwards.
class EnvVar {
public:
    EnvVar(std::string name, std::optional<std::string> value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary home folder: HOME points at a fresh folder for the life of the object.
class TempHome {
public:
    TempHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

private:
    TempDir dir_;
    EnvVar home_;
};

// Switches the process's time zone (TZ + tzset) for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const std::string& tz);
    ~TimeZone();

private:
    EnvVar var_;
};

// A clock the test moves by hand.
class FakeClock final : public util::time::Clock {
public:
    explicit FakeClock(util::time::Instant start = util::time::Instant(std::chrono::seconds(1'800'000'000)))
        : now_(start), mono_(util::time::Mono(std::chrono::hours(1000))) {}
    util::time::Instant now() const override { return now_; }
    util::time::Mono monotonic() const override { return mono_; }
    void advance(std::chrono::nanoseconds d) {
        now_ += std::chrono::duration_cast<util::time::Instant::duration>(d);
        mono_ += d;
    }
    void set_wall(util::time::Instant t) { now_ = t; }

private:
    util::time::Instant now_;
    util::time::Mono mono_;
};

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Makes a FIFO (named pipe) at `path`, creating its folder first.
void make_fifo(const std::filesystem::path& path);

// Runs `work` on a thread of its own and gives true when it finishes within
// `limit`. When it does not (it waits on the FIFO at `fifo`, to be opened or
// written to), the FIFO's other ends are opened and drained until the thread
// comes back, so that the test fails instead of hanging.
bool finishes_beside_fifo(const std::filesystem::path& fifo, const std::function<void()>& work,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `work` in a child process as a user whom file modes bind: the
// caller itself, or, when it runs as root (whom they do not bind), the
// unprivileged user 65534, to whom everything under `tree` (itself
// included) is handed for the run and then given back. Gives `work`'s
// result, or -1 when the child did not end by returning one.
int run_bound_by_file_modes(const std::filesystem::path& tree, const std::function<int()>& work);

}  // namespace test
