// Start-up as the user sees it: from exec of the program to its tray item
// registered on the session bus, on a fresh home and on the synthetic year's
// home (its database's pages dropped from the page cache first, or left warm).
// Each run has a private session bus with our own StatusNotifierWatcher and
// its own runtime folder; the program is killed once its item is registered.
// Also: the database's "PRAGMA quick_check" on a cold page cache, the check
// that start-up keeps off the path to the tray.
//
// Needs an X display (scripts/with-display.sh); skipped without one.
#include <benchmark/benchmark.h>

#include "support/program_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sni_watcher.hpp"
#include "support/synthetic_data.hpp"
#include "util/sqlite.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

// A folder of our own under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& stem) {
        std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Drops the file's pages from the page cache (written back first).
void drop_from_page_cache(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The share of the file's pages in the page cache, in percent.
double cached_percent(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        ::close(fd);
        return -1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return -1;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    double pct = -1;
    if (::mincore(map, size, resident.data()) == 0) {
        std::size_t in = 0;
        for (unsigned char r : resident) in += r & 1u;
        pct = 100.0 * static_cast<double>(in) / static_cast<double>(resident.size());
    }
    ::munmap(map, size);
    return pct;
}

// The synthetic year's database copied into a home of its own, so that the
// program's writes never reach the cached data set.
class YearHome {
public:
    YearHome() : dir_("pellmarsh-bench-year-home") {
        const auto& data = bench_support::shared_synthetic_data();
        db_ = dir_.path() / ".tarnwick" / "tarnwick.db";
        std::error_code ec;
        fs::create_directories(db_.parent_path(), ec);
        fs::copy_file(data.db_path, db_, ec);
        ok_ = !ec;
        if (ok_) bytes_ = fs::file_size(db_, ec);
    }
    bool ok() const { return ok_; }
    const fs::path& home() const { return dir_.path(); }
    const fs::path& db() const { return db_; }
    std::uintmax_t bytes() const { return bytes_; }
    // Drops the database and its write-ahead log from the page cache.
    void make_cold() const {
        for (const char* suffix : {"", "-wal", "-shm"}) drop_from_page_cache(db_.string() + suffix);
    }

private:
    ScratchDir dir_;
    fs::path db_;
    bool ok_ = false;
    std::uintmax_t bytes_ = 0;
};

enum class Home { Fresh = 0, YearCold = 1, YearWarm = 2 };

// Argument: 0 a fresh home, 1 the year's home with a cold page cache, 2 the
// year's home with its pages cached. Manual time: exec to registration.
void BM_StartupToTrayRegistered(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("needs an X display (scripts/with-display.sh)");
    const auto kind = static_cast<Home>(state.range(0));
    std::optional<YearHome> year;
    if (kind != Home::Fresh) {
        year.emplace();
        if (!year->ok()) return state.SkipWithError("cannot copy the synthetic year's database");
        state.counters["db_mib"] = static_cast<double>(year->bytes()) / (1024.0 * 1024.0);
    }
    test::PrivateBus bus;
    if (!bus.ok()) return state.SkipWithError("dbus-daemon did not start");
    test::SniWatcher watcher(bus.address());
    if (!watcher.wait_for([&](auto&) { return watcher.ready(); }, std::chrono::seconds(30))) {
        return state.SkipWithError("the watcher did not get its name");
    }
    // Set by the watcher's thread when an item registers.
    std::atomic<Clock::rep> registered_at{0};
    watcher.set_on_change([&] {
        if (!watcher.items().empty() && registered_at.load() == 0) {
            registered_at.store(Clock::now().time_since_epoch().count());
        }
    });

    // One start of the program with the given home; the time from exec to
    // the item's registration, or nothing.
    const auto launch = [&](const fs::path& home) -> std::optional<double> {
        ScratchDir runtime("pellmarsh-bench-runtime");
        registered_at.store(0);
        const auto start = Clock::now();
        const pid_t pid = bench_support::spawn_program({{"HOME", home.string()},
                                         {"XDG_RUNTIME_DIR", runtime.path().string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"NO_AT_BRIDGE", "1"}});
        if (pid < 0) return std::nullopt;
        const bool registered = watcher.wait_for([&](auto&) { return registered_at.load() != 0; },
                                                 std::chrono::seconds(120));
        const auto at = Clock::time_point(Clock::duration(registered_at.load()));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The item leaves the bus with the program.
        watcher.wait_for([](const std::optional<test::SniItem>& i) { return !i.has_value(); },
                         std::chrono::seconds(30));
        if (!registered) return std::nullopt;
        return std::chrono::duration<double>(at - start).count();
    };

    // A first start on this bus, not counted: the bus starts the session
    // services the toolkit asks for, which a desktop session already runs.
    {
        ScratchDir warm_up("pellmarsh-bench-home");
        if (!launch(warm_up.path())) return state.SkipWithError("the tray item did not register");
    }

    double cached_before = 0;
    double fastest = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        ScratchDir fresh_home("pellmarsh-bench-home");
        const fs::path home = year ? year->home() : fresh_home.path();
        if (kind == Home::YearCold) year->make_cold();
        if (year) cached_before += cached_percent(year->db());
        const auto seconds = launch(home);
        if (!seconds) return state.SkipWithError("the tray item did not register");
        state.SetIterationTime(*seconds);
        fastest = runs == 0 ? *seconds : std::min(fastest, *seconds);
        ++runs;
    }
    watcher.set_on_change(nullptr);
    if (year && runs > 0) state.counters["db_cached_pct"] = cached_before / static_cast<double>(runs);
    // The least of the runs: the start with the least interference from the
    // rest of a shared machine.
    if (runs > 0) state.counters["fastest_ms"] = fastest * 1000.0;
}
BENCHMARK(BM_StartupToTrayRegistered)
    ->ArgName("home")
    ->Arg(static_cast<int>(Home::Fresh))
    ->Arg(static_cast<int>(Home::YearCold))
    ->Arg(static_cast<int>(Home::YearWarm))
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// "PRAGMA quick_check" over the synthetic year's database with its pages
// dropped from the page cache: what start-up runs beside the window and the tray.
void BM_YearQuickCheckCold(benchmark::State& state) {
    YearHome year;
    if (!year.ok()) return state.SkipWithError("cannot copy the synthetic year's database");
    for (auto _ : state) {
        state.PauseTiming();
        year.make_cold();
        state.ResumeTiming();
        auto db = util::sqlite::Connection::open(year.db(), false);
        auto st = db.prepare("PRAGMA quick_check");
        std::string first;
        if (st.step()) first = st.text(0);
        if (first != "ok") state.SkipWithError("quick_check did not answer ok");
    }
    state.counters["db_mib"] = static_cast<double>(year.bytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_YearQuickCheckCold)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
