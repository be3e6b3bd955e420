#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "util/fs.hpp"

namespace fsu = util::fs;
namespace stdfs = std::filesystem;

namespace {

unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Sets the process's umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(FsAtomicWrite, WritesBytesWithOwnerOnlyMode) {
    test::TempDir dir;
    Umask mask(0);
    const auto file = dir / "settings.json";
    ASSERT_TRUE(fsu::write_file_atomic(file, std::string("{\n  \"a\": 1\n}\0x", 15)).ok());
    EXPECT_EQ(test::read_text(file), std::string("{\n  \"a\": 1\n}\0x", 15));
    EXPECT_EQ(mode_of(file), 0600u);

    // Replacing a wider file narrows it; nothing but the file is left.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(fsu::write_file_atomic(file, "new").ok());
    EXPECT_EQ(test::read_text(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

    ASSERT_TRUE(fsu::write_file_atomic(dir / "other", "", 0640).ok());
    EXPECT_EQ(mode_of(dir / "other"), 0640u);
    EXPECT_EQ(test::read_text(dir / "other"), "");
}

TEST(FsAtomicWrite, WritesThroughSymbolicLinksAndKeepsThem) {
    test::TempDir dir;
    // settings.json -> dotfiles/link.json -> ../synced/settings.json (relative
    // targets, a chain of two links), as a dotfiles or synced folder has it.
    stdfs::create_directory(dir / "dotfiles");
    stdfs::create_directory(dir / "synced");
    test::write_text(dir / "synced" / "settings.json", "old");
    stdfs::create_symlink("../synced/settings.json", dir / "dotfiles" / "link.json");
    stdfs::create_symlink("dotfiles/link.json", dir / "settings.json");

    ASSERT_TRUE(fsu::write_file_atomic(dir / "settings.json", "new").ok());
    EXPECT_TRUE(stdfs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(stdfs::read_symlink(dir / "settings.json"), "dotfiles/link.json");
    EXPECT_TRUE(stdfs::is_symlink(dir / "dotfiles" / "link.json"));
    EXPECT_EQ(test::read_text(dir / "synced" / "settings.json"), "new");
    EXPECT_EQ(mode_of(dir / "synced" / "settings.json"), 0600u);
    // The temporary file lived in the target's own folder and is gone.
    EXPECT_EQ(names_in(dir / "synced"), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dotfiles", "settings.json", "synced"}));

    // A link whose target does not exist yet: the target is created.
    stdfs::create_symlink(dir / "synced" / "fresh.json", dir / "fresh.json");
    ASSERT_TRUE(fsu::write_file_atomic(dir / "fresh.json", "made").ok());
    EXPECT_TRUE(stdfs::is_symlink(dir / "fresh.json"));
    EXPECT_EQ(test::read_text(dir / "synced" / "fresh.json"), "made");

    // A loop of links is refused and changes nothing.
    stdfs::create_symlink("loop-b", dir / "loop-a");
    stdfs::create_symlink("loop-a", dir / "loop-b");
    auto looped = fsu::write_file_atomic(dir / "loop-a", "x");
    ASSERT_FALSE(looped.ok());
    EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(stdfs::is_symlink(dir / "loop-a"));
}

TEST(FsAtomicWrite, FailureLeavesNoTemporaryFile) {
    test::TempDir dir;
    // The target is a folder: the rename fails after the data was written.
    stdfs::create_directory(dir / "taken");
    test::write_text(dir / "taken" / "inner", "keep");
    auto st = fsu::write_file_atomic(dir / "taken", "data");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_EQ(test::read_text(dir / "taken" / "inner"), "keep");

    auto missing = fsu::write_file_atomic(dir / "no" / "file", "data");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(FsReadFile, ReadsBytesOrGivesTheSystemText) {
    test::TempDir dir;
    std::string bytes(200'000, 'a');
    bytes[7] = '\0';
    test::write_text(dir / "f", bytes);
    EXPECT_EQ(*fsu::read_file(dir / "f"), bytes);
    EXPECT_EQ(fsu::read_file(dir / "absent").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(fsu::read_file(dir.path()).error(), "Is a directory (os error 21)");

    // Only the head, however large the file.
    EXPECT_EQ(*fsu::read_file_head(dir / "f", 5), bytes.substr(0, 5));
    EXPECT_EQ(*fsu::read_file_head(dir / "f", 70'000), bytes.substr(0, 70'000));
    EXPECT_EQ(*fsu::read_file_head(dir / "f", 300'000), bytes);
    EXPECT_EQ(fsu::read_file_head(dir / "absent", 5).error(), "No such file or directory (os error 2)");
}

TEST(FsReadFile, AFifoIsRefusedAtOnceInsteadOfWaitedOn) {
    test::TempDir dir;
    test::make_fifo(dir / "pipe");
    util::Result<std::string> read = std::string("not read");
    ASSERT_TRUE(test::finishes_beside_fifo(dir / "pipe", [&] { read = fsu::read_file(dir / "pipe"); }))
        << "reading a FIFO waited for a writer";
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "not a regular file");

    // A character device is no regular file either.
    EXPECT_EQ(fsu::read_file("/dev/null").error(), "not a regular file");
    // A link to a regular file reads the file.
    test::write_text(dir / "real", "bytes");
    stdfs::create_symlink("real", dir / "link");
    EXPECT_EQ(*fsu::read_file(dir / "link"), "bytes");
}

TEST(FsCreateDirs, CreatesMissingFoldersOwnerOnly) {
    test::TempDir dir;
    Umask mask(0022);
    stdfs::create_directory(dir / "kept");
    ::chmod((dir / "kept").c_str(), 0755);
    ASSERT_TRUE(fsu::create_dirs(dir / "kept" / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir / "kept"), 0755u);  // an existing folder keeps its mode
    EXPECT_EQ(mode_of(dir / "kept" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "kept" / "a" / "b"), 0700u);
    EXPECT_TRUE(fsu::create_dirs(dir / "kept" / "a" / "b").ok());
    EXPECT_TRUE(fsu::create_dirs(dir / "trailing" / "").ok());
    EXPECT_TRUE(stdfs::is_directory(dir / "trailing"));
    {
        Umask narrow(0077);
        ASSERT_TRUE(fsu::create_dirs(dir / "wide", 0755).ok());
        EXPECT_EQ(mode_of(dir / "wide"), 0755u);
    }

    test::write_text(dir / "file", "x");
    auto st = fsu::create_dirs(dir / "file" / "sub");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Not a directory (os error 20)");
    EXPECT_EQ(fsu::create_dirs(dir / "file").error(), "File exists (os error 17)");
}

TEST(FsFileLock, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
    test::TempDir dir;
    const auto path = dir / "app.lock";
    auto first = util::fs::try_lock_file(path);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE((*first)->write_text("a longer first text").ok());
    ASSERT_TRUE((*first)->write_text("holder").ok());
    EXPECT_EQ(test::read_text(path), "holder");

    // Another holder, in this process or another, finds it taken.
    auto second = util::fs::try_lock_file(path);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second->has_value());
    const pid_t child = ::fork();
    if (child == 0) {
        auto other = util::fs::try_lock_file(path);
        ::_exit(other.ok() && !other->has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test::read_text(path), "holder");

    // A holder killed with the lock held leaves it free.
    first->reset();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = ::fork();
    if (killed == 0) {
        auto held = util::fs::try_lock_file(path);
        const char taken = held.ok() && held->has_value() ? 'y' : 'n';
        (void)::write(ready[1], &taken, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(taken, 'y');
    auto while_held = util::fs::try_lock_file(path);
    ASSERT_TRUE(while_held.ok());
    EXPECT_FALSE(while_held->has_value());
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    auto after = util::fs::try_lock_file(path);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_TRUE(after->has_value());
}

TEST(FsFileLock, ASymbolicLinkAtThePathIsRefused) {
    test::TempDir dir;
    test::write_text(dir / "target", "kept");
    std::filesystem::create_symlink(dir / "target", dir / "app.lock");
    auto lock = util::fs::try_lock_file(dir / "app.lock");
    ASSERT_FALSE(lock.ok());
    EXPECT_NE(lock.error().find("cannot open"), std::string::npos) << lock.error();
    EXPECT_EQ(test::read_text(dir / "target"), "kept");
}

// The lock on a folder: one holder at a time, by whatever path, and files
// removed, renamed or replaced in the folder never free it; it goes with its
// holder.
TEST(FsFolderLock, OneHolderByAnyPathWhateverHappensToTheFilesInIt) {
    test::TempDir dir;
    const auto folder = dir / "data";
    stdfs::create_directory(folder);
    stdfs::create_directory_symlink(folder, dir / "link");
    test::write_text(folder / "app.lock", "text");
    auto held = fsu::try_lock_folder(folder);
    ASSERT_TRUE(held.ok()) << held.error();
    ASSERT_TRUE(held->has_value());

    auto by_link = fsu::try_lock_folder(dir / "link");
    ASSERT_TRUE(by_link.ok()) << by_link.error();
    EXPECT_FALSE(by_link->has_value());
    stdfs::remove(folder / "app.lock");
    test::write_text(folder / "new", "x");
    stdfs::rename(folder / "new", folder / "app.lock");
    auto after_changes = fsu::try_lock_folder(folder);
    ASSERT_TRUE(after_changes.ok());
    EXPECT_FALSE(after_changes->has_value());
    auto file_beside = fsu::try_lock_file(folder / "app.lock");  // a lock of its own
    ASSERT_TRUE(file_beside.ok());
    EXPECT_TRUE(file_beside->has_value());

    held->reset();
    auto again = fsu::try_lock_folder(dir / "link");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->has_value());

    auto missing = fsu::try_lock_folder(dir / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot open " + (dir / "absent").string() + ": No such file or directory (os error 2)");
    auto a_file = fsu::try_lock_folder(folder / "app.lock");
    ASSERT_FALSE(a_file.ok());
    EXPECT_NE(a_file.error().find("Not a directory"), std::string::npos) << a_file.error();
}

TEST(FsFileId, TheSameForEveryPathToAFileAndOnlyForIt) {
    test::TempDir dir;
    stdfs::create_directory(dir / "a");
    stdfs::create_directory(dir / "b");
    stdfs::create_directory_symlink("a", dir / "to_a");
    const auto a = fsu::file_id(dir / "a");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(fsu::file_id(dir / "to_a").value(), *a);
    EXPECT_EQ(fsu::file_id(dir / "b" / ".." / "a").value(), *a);
    EXPECT_FALSE(fsu::file_id(dir / "b").value() == *a);
    EXPECT_FALSE(fsu::file_id(dir / "to_a", /*follow_links=*/false).value() == *a) << "the link itself";
    EXPECT_EQ(fsu::file_id(dir / "a", /*follow_links=*/false).value(), *a);
    EXPECT_EQ(fsu::file_id(dir / "absent").error(), "No such file or directory (os error 2)");
}
