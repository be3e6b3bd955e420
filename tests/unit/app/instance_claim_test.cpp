// One copy per data folder: the claim a launch makes on its data folder and
// its single-instance slot, with copies that run in this process (their
// locks conflict here as between processes) and count the times a launch
// asked them to show their window.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop.hpp"
#include "platform/shell.hpp"
#include "settings/app_config.hpp"
#include "support/test_support.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using app::desktop::claim_single_instance;
using app::desktop::InstanceClaim;

// A running copy: its claim on `data`, made with the runtime folder
// `runtime`, and how often it was asked to show its window.
struct Copy {
    Copy(const fs::path& runtime, const fs::path& data) {
        test::EnvVar var("XDG_RUNTIME_DIR", runtime.string());
        claim = claim_single_instance(data);
        watch();
    }
    explicit Copy(InstanceClaim made) : claim(std::move(made)) { watch(); }
    void watch() {
        if (claim.instance) claim.instance->watch([this] { ++shown; });
    }
    bool runs() const { return claim.go_on && claim.instance && claim.data_lock; }
    std::string address() const { return claim.instance ? claim.instance->address() : ""; }

    InstanceClaim claim;
    int shown = 0;
};

// Serves the copies' sockets for a moment, so that every request that
// reached one has been read.
void serve_requests() {
    for (int i = 0; i < 50; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
}

// What a launch did: whether it runs, its exit code and what it printed.
struct Launch {
    InstanceClaim claim;
    std::string err;
};

// A launch's wait, shortened: what a launch finds does not change with it.
constexpr std::chrono::milliseconds kPatience{500};

Launch launch(const fs::path& runtime, const fs::path& data, std::chrono::milliseconds patience = kPatience) {
    test::EnvVar var("XDG_RUNTIME_DIR", runtime.string());
    testing::internal::CaptureStderr();
    Launch l{claim_single_instance(data, patience), {}};
    l.err = testing::internal::GetCapturedStderr();
    serve_requests();
    return l;
}

std::string unreachable_line(const fs::path& data) {
    return "[Tarnwick] another copy of the program is running on " + data.string() +
           " but cannot be reached; this copy ends\n";
}

// How a launch is to end: shown (0, nothing printed) or not reached (1, the line).
enum class Ends { Shown, Unreachable };

void expect_ends(const Launch& l, Ends ends, const fs::path& data) {
    EXPECT_FALSE(l.claim.go_on) << "a second copy runs";
    EXPECT_FALSE(l.claim.instance || l.claim.data_lock);
    EXPECT_EQ(l.claim.exit_code, ends == Ends::Shown ? 0 : 1);
    EXPECT_EQ(l.err, ends == Ends::Shown ? "" : unreachable_line(data));
}

// Renames a new file with `text` over the lock file, as a sync or restore
// tool does.
void replace_by_rename(const fs::path& lock_file, const std::string& text) {
    const fs::path incoming = lock_file.parent_path() / ".tarnwick.lock.incoming";
    test::write_text(incoming, text);
    fs::rename(incoming, lock_file);
}

// The lock file removed, or replaced by a rename, while the copy runs: no
// launch, from the copy's runtime folder or another, starts a second copy on
// the data folder. Each asks the running copy to show its window and ends
// with 0 when it can find its address (in the lock file, or its socket in
// the launch's own runtime folder), and otherwise ends with the line and 1;
// it never shows the copy of another data folder whose address the file
// names, and never changes the file.
TEST(InstanceClaim, NoSecondCopyWhateverHappensToTheLockFilesName) {
    struct Case {
        const char* name;
        // Changes the lock file; gets the running copy's and another
        // folder's copy's addresses.
        std::function<void(const fs::path& lock_file, const std::string& own, const std::string& other)> change;
        Ends from_own_runtime, from_other_runtime;
    };
    const std::vector<Case> cases = {
        {"removed", [](const fs::path& f, const std::string&, const std::string&) { fs::remove(f); }, Ends::Shown,
         Ends::Unreachable},
        {"replaced by a rename of a copy of it",
         [](const fs::path& f, const std::string& own, const std::string&) { replace_by_rename(f, own); },
         Ends::Shown, Ends::Shown},
        {"replaced by a rename of an empty file",
         [](const fs::path& f, const std::string&, const std::string&) { replace_by_rename(f, ""); }, Ends::Shown,
         Ends::Unreachable},
        {"replaced by a rename of another data folder's lock file",
         [](const fs::path& f, const std::string&, const std::string& other) { replace_by_rename(f, other); },
         Ends::Shown, Ends::Unreachable},
        {"removed, and its folder's name taken by a folder",
         [](const fs::path& f, const std::string&, const std::string&) {
             fs::remove(f);
             fs::create_directory(f);
         },
         Ends::Shown, Ends::Unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir runtime, other_runtime, data, other_data, other_datas_runtime;
        Copy running(runtime.path(), data.path());
        Copy other_folders(other_datas_runtime.path(), other_data.path());
        ASSERT_TRUE(running.runs() && other_folders.runs());
        const fs::path lock_file = data / "tarnwick.lock";
        ASSERT_EQ(test::read_text(lock_file), running.address());
        c.change(lock_file, running.address(), other_folders.address());
        const auto left = fs::symlink_status(lock_file);
        const std::string text = fs::is_regular_file(left) ? test::read_text(lock_file) : "";

        int shown = 0;
        for (const auto& [from, runtime_folder, ends] :
             {std::tuple("its runtime folder", &runtime, c.from_own_runtime),
              std::tuple("another runtime folder", &other_runtime, c.from_other_runtime),
              std::tuple("its runtime folder again", &runtime, c.from_own_runtime)}) {
            SCOPED_TRACE(from);
            const Launch l = launch(runtime_folder->path(), data.path());
            expect_ends(l, ends, data.path());
            shown += ends == Ends::Shown ? 1 : 0;
            EXPECT_EQ(running.shown, shown);
            EXPECT_EQ(other_folders.shown, 0) << "another data folder's copy was shown";
            EXPECT_EQ(fs::symlink_status(lock_file).type(), left.type());
            if (fs::is_regular_file(left)) {
                EXPECT_EQ(test::read_text(lock_file), text);
            }
        }
        // Still the one copy: the running copy goes on, and once it ends
        // the next launch runs.
        EXPECT_TRUE(running.runs());
        running.claim = {};
        if (fs::is_directory(lock_file)) fs::remove(lock_file);
        const Launch next = launch(other_runtime.path(), data.path());
        EXPECT_TRUE(next.claim.go_on && next.claim.data_lock) << next.err;
    }
}

// A launch counts only the copy that holds its own data folder as reached,
// although copies on other data folders share its runtime folder: a launch
// on a free data folder runs; a launch whose running copy lost its socket
// (the runtime folder emptied) is not answered by another folder's copy
// started there since; a copy started by a restart waits for the one it
// replaces, even when another folder's copy starts on the same runtime
// folder meanwhile. Afterwards one copy runs per data folder, and a launch
// on each shows that one.
enum class Scene { FreeFolder, EmptiedRuntimeFolder, Restart };

struct SceneCase {
    const char* name;
    Scene scene;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class InstanceClaimScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(InstanceClaimScene, ALaunchIsAnsweredOnlyByItsOwnDataFoldersCopy) {
    const SceneCase& c = GetParam();
    test::TempDir runtime, data_a, data_b;
    auto a = std::make_unique<Copy>(runtime.path(), data_a.path());
    ASSERT_TRUE(a->runs());
    std::unique_ptr<Copy> b;
    switch (c.scene) {
        case Scene::FreeFolder: {
            const Launch l = launch(runtime.path(), data_b.path());
            EXPECT_TRUE(l.claim.go_on && l.claim.instance && l.claim.data_lock) << l.err;
            EXPECT_EQ(l.err, "");
            EXPECT_EQ(a->shown, 0);
            b = std::make_unique<Copy>(runtime.path(), data_b.path());
            EXPECT_FALSE(b->runs()) << "the launch does not hold its data folder";
            b.reset();
            break;
        }
        case Scene::EmptiedRuntimeFolder: {
            for (const auto& entry : fs::directory_iterator(runtime.path())) fs::remove_all(entry.path());
            b = std::make_unique<Copy>(runtime.path(), data_b.path());
            ASSERT_TRUE(b->runs());
            expect_ends(launch(runtime.path(), data_a.path()), Ends::Unreachable, data_a.path());
            EXPECT_EQ(b->shown, 0) << "another data folder's copy answered";
            EXPECT_EQ(a->shown, 0);
            // The copy that cannot be reached ends; the next launch takes its place.
            a.reset();
            break;
        }
        case Scene::Restart: {
            // The old copy lets go of its socket, starts the new one and
            // quits; it holds the data folder until its quit is over.
            a->claim.instance.reset();
            test::EnvVar var("XDG_RUNTIME_DIR", runtime.path().string());
            std::promise<InstanceClaim> restarted;
            std::thread new_copy(
                [&] { restarted.set_value(claim_single_instance(data_a.path(), std::chrono::seconds(20))); });
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            b = std::make_unique<Copy>(runtime.path(), data_b.path());
            EXPECT_TRUE(b->runs());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            a.reset();  // the old copy's quit is over
            new_copy.join();
            a = std::make_unique<Copy>(restarted.get_future().get());
            EXPECT_TRUE(a->runs()) << "the restarted copy does not run";
            serve_requests();
            EXPECT_EQ(b->shown, 0) << "another data folder's copy answered the restarted copy";
            break;
        }
    }
    // One copy per data folder: the running ones are shown by the next
    // launch on their folder; a free folder's next launch runs.
    if (!a) a = std::make_unique<Copy>(runtime.path(), data_a.path());
    if (!b) b = std::make_unique<Copy>(runtime.path(), data_b.path());
    ASSERT_TRUE(a->runs());
    ASSERT_TRUE(b->runs());
    for (const auto& [folder, copy, other] :
         {std::tuple(&data_a, a.get(), b.get()), std::tuple(&data_b, b.get(), a.get())}) {
        const int before = copy->shown, other_before = other->shown;
        expect_ends(launch(runtime.path(), folder->path()), Ends::Shown, folder->path());
        EXPECT_EQ(copy->shown, before + 1);
        EXPECT_EQ(other->shown, other_before);
    }
}

INSTANTIATE_TEST_SUITE_P(InstanceClaim, InstanceClaimScene,
                         ::testing::Values(
                             SceneCase{"on a free data folder beside another folder's copy", Scene::FreeFolder},
                             SceneCase{"after the runtime folder was emptied and another folder's copy started there",
                                       Scene::EmptiedRuntimeFolder},
                             SceneCase{"during a restart while another folder's copy starts on the same runtime folder",
                                       Scene::Restart}),
                         [](const auto& test_case) {
                             switch (test_case.param.scene) {
                                 case Scene::FreeFolder: return std::string("FreeDataFolder");
                                 case Scene::EmptiedRuntimeFolder: return std::string("EmptiedRuntimeFolder");
                                 case Scene::Restart: return std::string("Restart");
                             }
                             return std::string("Unknown");
                         });

// A copy of an earlier version of the program holds only the lock file,
// and listens at the one slot it has for every data folder. A launch of this
// version shows it; a copy started by its restart into this version waits
// for it to end, then runs.
TEST(InstanceClaim, ACopyOfAnEarlierVersionIsShownAndWaitedFor) {
    test::TempDir runtime, data;
    test::EnvVar var("XDG_RUNTIME_DIR", runtime.path().string());
    auto earlier_lock = util::fs::try_lock_file(data / "tarnwick.lock");
    ASSERT_TRUE(earlier_lock.ok() && earlier_lock->has_value());
    const std::string_view app = settings::app_config::kIdentifier;
    auto earlier = platform::claim_single_instance(app, app);
    ASSERT_TRUE(earlier.ok() && *earlier);
    int shown = 0;
    (*earlier)->watch([&] { ++shown; });
    ASSERT_TRUE((*earlier_lock)->write_text((*earlier)->address()).ok());

    const Launch l = launch(runtime.path(), data.path());
    expect_ends(l, Ends::Shown, data.path());
    EXPECT_EQ(shown, 1);

    // Its restart: the socket goes first, the lock with the process.
    earlier->reset();
    std::promise<InstanceClaim> restarted;
    std::thread new_copy([&] { restarted.set_value(claim_single_instance(data.path(), std::chrono::seconds(20))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    earlier_lock->reset();
    new_copy.join();
    auto taken = restarted.get_future().get();
    EXPECT_TRUE(taken.go_on && taken.instance && taken.data_lock);
    EXPECT_EQ(test::read_text(data / "tarnwick.lock"), taken.instance ? taken.instance->address() : "?");
}

}  // namespace
