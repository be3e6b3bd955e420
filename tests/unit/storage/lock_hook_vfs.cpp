#include "lock_hook_vfs.hpp"

#include <atomic>
#include <mutex>
#include <system_error>

#include <sqlite3.h>

namespace storage_test {
namespace {

struct HookFile {
    sqlite3_file base;
    sqlite3_file* real;  // placed right after this struct
    bool watched;
};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;
std::mutex g_hook_mutex;
std::function<void()> g_hook;
std::filesystem::path g_database;
std::atomic<bool> g_fired{false};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<HookFile*>(f)->real; }

int hook_lock(sqlite3_file* f, int level) {
    if (reinterpret_cast<HookFile*>(f)->watched && !g_fired.exchange(true)) {
        std::function<void()> hook;
        {
            std::lock_guard lock(g_hook_mutex);
            hook = g_hook;
        }
        if (hook) hook();
    }
    return real_of(f)->pMethods->xLock(real_of(f), level);
}

int hook_close(sqlite3_file* f) {
    int rc = real_of(f)->pMethods ? real_of(f)->pMethods->xClose(real_of(f)) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}
int hook_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
}
int hook_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int hook_truncate(sqlite3_file* f, sqlite3_int64 s) { return real_of(f)->pMethods->xTruncate(real_of(f), s); }
int hook_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int hook_size(sqlite3_file* f, sqlite3_int64* s) { return real_of(f)->pMethods->xFileSize(real_of(f), s); }
int hook_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int hook_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int hook_control(sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); }
int hook_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int hook_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int hook_shm_map(sqlite3_file* f, int i, int sz, int extend, void volatile** p) {
    return real_of(f)->pMethods->xShmMap(real_of(f), i, sz, extend, p);
}
int hook_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void hook_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int hook_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }
int hook_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return real_of(f)->pMethods->xFetch(real_of(f), o, n, p);
}
int hook_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); }

int hook_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<HookFile*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    {
        std::lock_guard lock(g_hook_mutex);
        std::error_code ec;
        file->watched = (flags & SQLITE_OPEN_MAIN_DB) != 0 && name &&
                        std::filesystem::weakly_canonical(name, ec) == g_database;
    }
    file->base.pMethods = nullptr;
    int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
    if (file->real->pMethods) file->base.pMethods = &g_methods;
    return rc;
}

}  // namespace

LockHookVfs::LockHookVfs(const std::filesystem::path& database, std::function<void()> hook) {
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "lock-hook";
    g_vfs.szOsFile = static_cast<int>(sizeof(HookFile)) + g_real->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = hook_open;
    g_methods = sqlite3_io_methods{.iVersion = 3,
                                   .xClose = hook_close,
                                   .xRead = hook_read,
                                   .xWrite = hook_write,
                                   .xTruncate = hook_truncate,
                                   .xSync = hook_sync,
                                   .xFileSize = hook_size,
                                   .xLock = hook_lock,
                                   .xUnlock = hook_unlock,
                                   .xCheckReservedLock = hook_reserved,
                                   .xFileControl = hook_control,
                                   .xSectorSize = hook_sector,
                                   .xDeviceCharacteristics = hook_device,
                                   .xShmMap = hook_shm_map,
                                   .xShmLock = hook_shm_lock,
                                   .xShmBarrier = hook_shm_barrier,
                                   .xShmUnmap = hook_shm_unmap,
                                   .xFetch = hook_fetch,
                                   .xUnfetch = hook_unfetch};
    {
        std::lock_guard lock(g_hook_mutex);
        g_hook = std::move(hook);
        g_database = std::filesystem::weakly_canonical(database);
    }
    g_fired.store(false);
    sqlite3_vfs_register(&g_vfs, 1);
}

LockHookVfs::~LockHookVfs() {
    sqlite3_vfs_unregister(&g_vfs);
    sqlite3_vfs_register(g_real, 1);
    std::lock_guard lock(g_hook_mutex);
    g_hook = nullptr;
}

bool LockHookVfs::fired() const { return g_fired.load(); }

}  // namespace storage_test
