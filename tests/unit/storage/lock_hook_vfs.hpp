#pragma once
// A VFS over the system's default one that runs a hook of the test when a
// connection first takes a lock on the database file at a given path: the
// moment after the file was opened and before the connection reads it (and so
// before SQLite opens its write-ahead log and index by name). Installed as the
// default VFS while an object lives; the hook fires once.
#include <filesystem>
#include <functional>

namespace storage_test {

class LockHookVfs {
public:
    LockHookVfs(const std::filesystem::path& database, std::function<void()> hook);
    ~LockHookVfs();
    LockHookVfs(const LockHookVfs&) = delete;
    LockHookVfs& operator=(const LockHookVfs&) = delete;

    bool fired() const;
};

}  // namespace storage_test
