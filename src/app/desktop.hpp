#pragma once
// The desktop application: the shell with its window "main", the page bridge
// with its framework commands, the command dispatcher behind it, the updater
// and process plug-ins, and the event loop. The handle that the program's
// subsystems hold is platform::desktop::AppHandle.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/desktop.hpp"
#include "platform/shell.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace app::dispatcher {
class Dispatcher;
struct ManagedValues;
}  // namespace app::dispatcher

namespace app::desktop {

// The updater plug-in: a signed release feed. Both calls block; the bridge
// runs them as background tasks.
class Updater {
public:
    virtual ~Updater() = default;
    // The update the feed offers (its manifest entry as JSON), or nothing
    // when there is none newer than the running version.
    virtual util::Result<std::optional<util::json::Ordered>> check(std::chrono::milliseconds timeout) = 0;
    // Downloads the offered update, verifies its signature and installs it;
    // `progress` gets {"event":"Started","data":{"contentLength":n|null}},
    // {"event":"Progress","data":{"chunkLength":n}} and {"event":"Finished"}.
    virtual util::Status download_and_install(std::function<void(const util::json::Ordered&)> progress) = 0;
};

// Routes the page's calls: the program's commands go to the dispatcher, the
// framework commands the page uses to their plug-ins; any other framework
// command, and any call that does not come from the window "main" showing
// the embedded page, is refused. Runs on the UI thread.
class PageRouter {
public:
    PageRouter(std::shared_ptr<platform::desktop::Link> link, dispatcher::Dispatcher& dispatcher, std::shared_ptr<Updater> updater,
               std::function<void(std::function<void()>)> spawn_task);
    void handle(platform::PageCall call);

private:
    void framework_command(platform::PageCall& call);
    std::shared_ptr<platform::desktop::Link> link_;
    dispatcher::Dispatcher& dispatcher_;
    std::shared_ptr<Updater> updater_;
    std::function<void(std::function<void()>)> spawn_task_;
};

// The framework commands the page may call, named as it calls them.
inline constexpr std::string_view kListen = "plugin:event|listen";
inline constexpr std::string_view kUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kStartDragging = "plugin:window|start_dragging";
inline constexpr std::string_view kUpdaterCheck = "plugin:updater|check";
inline constexpr std::string_view kUpdaterInstall = "plugin:updater|download_and_install";
inline constexpr std::string_view kRestart = "plugin:process|restart";

struct Options {
    // The nine managed values (those of the subsystems that exist).
    std::shared_ptr<dispatcher::ManagedValues> managed;
    // The set-up step: runs once on the UI thread when the event loop starts;
    // an error ends the program with exit code 101.
    std::function<util::Status(const platform::desktop::AppHandle&)> setup;
    // The updater plug-in; without one its framework commands are refused
    // with "not available yet: {command}".
    std::shared_ptr<Updater> updater;
    // The single-instance claim: another launch then shows the window "main".
    std::unique_ptr<platform::InstanceLock> instance;
};

// Assembles the desktop application and runs its event loop on the calling
// thread (the UI thread) until the program quits. Gives the exit code: the
// code given to `AppHandle::exit` (0 for the tray's "Quit" and a restart), or
// 101 when the application context, the application or the set-up step
// fails (after one line on standard error).
int run(Options options);

// The locks by which the running copy holds its data folder for its whole
// life: the folder's own, which files removed or renamed in the folder never
// free, and that of the lock file in it, which is all that earlier versions
// of the program take (an update's restart goes from such a version to this
// one). A copy that runs holds both, or whichever could be had.
struct DataFolderLock {
    std::optional<util::fs::FolderLock> folder;
    std::optional<util::fs::FileLock> file;  // its text: the copy's address
};

// A launch's claim to be the one running copy of the program.
struct InstanceClaim {
    // False when another copy runs: this launch ends, with `exit_code`
    // (0 once the running copy was asked to show its window).
    bool go_on = true;
    int exit_code = 0;
    // For `Options::instance`; null when the slot could not be claimed
    // (a line on standard error says why, and start-up goes on).
    std::unique_ptr<platform::InstanceLock> instance;
    // Held for the program's whole life: one copy per data folder.
    std::optional<DataFolderLock> data_lock;
};

// The lock file in the data folder held by the copy that uses it.
inline constexpr std::string_view kDataLockName = "tarnwick.lock";

// The single-instance slot of the data folder `data_folder`, named after
// the folder itself (device and inode), so that every path to it names the
// same slot and copies on other data folders never answer for it.
std::string instance_slot(const std::filesystem::path& data_folder);

// How long a launch keeps trying to reach the running copy, or to take its
// place once it has ended, before it gives up.
inline constexpr std::chrono::milliseconds kLaunchPatience{2000};
// The same for a copy started by a restart: the copy it replaces holds the
// data folder until its quit is over, which may take a while (a database
// write that waits for another program, say).
inline constexpr std::chrono::milliseconds kRestartPatience{60000};

// Claims the data folder `data_folder`, then its single-instance slot,
// before start-up does any work there. A copy already running on the same
// data folder, started with whatever runtime folder, is asked to show its
// window (at the address in the lock file, or at its slot in this launch's
// runtime folder) and this launch ends with 0; while it cannot be reached
// the locks are tried again, and when neither succeeds within `patience`
// this launch ends with a line on standard error and exit code 1. Either way
// nothing of the running copy is touched. Without `patience`, that of a copy started by a restart
// (`platform::started_by_restart`) or of a launch.
InstanceClaim claim_single_instance(const std::filesystem::path& data_folder);
InstanceClaim claim_single_instance(const std::filesystem::path& data_folder, std::chrono::milliseconds patience);

}  // namespace app::desktop
