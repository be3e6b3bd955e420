// What a connection per operation costs, with and without the idle
// connection that keeps the write-ahead log open between operations.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "storage/db_health.hpp"
#include "storage/db_init.hpp"

namespace {

class DbFixture {
public:
    DbFixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pellmarsh-bench-db-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        path_ = dir_ / ".tarnwick" / "tarnwick.db";
        if (!storage::ensure_db_initialized(path_)) std::abort();
    }
    ~DbFixture() {
        storage::db_health::release_idle_connection();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

// One operation as the sampler runs it every second: open, one write, close.
// Arg 0: no other connection open, so every close checkpoints the log into
// the database and deletes "-wal" and "-shm". Arg 1: the idle connection is held.
void BM_ConnectionPerOperation(benchmark::State& state) {
    DbFixture db;
    const bool idle = state.range(0) == 1;
    if (idle) {
        storage::db_health::hold_idle_connection(db.path());
    } else {
        storage::db_health::release_idle_connection();
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        auto conn = storage::db_health::open_connection(db.path());
        auto st = conn.prepare(
            "INSERT INTO activity_buckets_5m (bucket_start, tracked_seconds, updated_at) VALUES (?1, 1, ?2) "
            "ON CONFLICT(bucket_start) DO UPDATE SET tracked_seconds = tracked_seconds + 1, updated_at = ?2");
        st.bind_all(fmt::format("bucket-{}", n / 300), fmt::format("t{}", n));
        st.execute();
        ++n;
    }
    auto wal = db.path();
    wal += "-wal";
    state.SetLabel(std::filesystem::exists(wal) ? "log kept" : "log removed on close");
    storage::db_health::release_idle_connection();
}
BENCHMARK(BM_ConnectionPerOperation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
