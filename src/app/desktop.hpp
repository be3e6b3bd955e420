#pragma once
// The desktop application: the shell with its window "main", the page bridge
// with its framework commands, the command dispatcher behind it, the updater
// and process plug-ins, and the event loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace app::dispatcher {
class Dispatcher;
struct ManagedValues;
}  // namespace app::dispatcher

namespace app::desktop {

// The shell as the program's handles see it. Until a shell is attached, and
// after it is detached at the end of the event loop, every operation does
// nothing (events are dropped, UI work does not run).
class Link {
public:
    void attach(platform::Shell* shell);
    void detach();

    // Events to the page: every listener of the event's name gets it.
    void listen(const std::string& window, const std::string& event, std::uint64_t id);
    void unlisten(const std::string& event, std::uint64_t id);
    void forget_window(const std::string& window);
    void emit(std::string_view event, std::string_view payload_json);
    // Sees every event sent (used by the test harness).
    void set_observer(std::function<void(std::string_view event, std::string_view payload_json)> observer);

    bool post(std::function<void()> task);
    bool run_on_ui_thread(std::function<void()> task);
    bool with_window(std::string_view label, std::function<void(platform::Window&)> fn);
    bool with_tray(std::function<void(platform::Tray&)> fn);
    void send_to_channel(const platform::ChannelRef& channel, std::string_view payload_json);
    void quit(int code);
    // Runs before a restart starts the program anew (releases the single-instance claim).
    void set_before_restart(std::function<void()> hook);
    // How a restart starts the program anew (the real process by default).
    void set_program_starter(std::function<util::Status()> starter);
    util::Status restart();

private:
    // Runs `fn` with the attached shell on the UI thread; `fn` tells whether
    // it found what it looked for.
    bool with_shell(const std::function<bool(platform::Shell&)>& fn);
    struct Listener {
        std::string window;
        std::uint64_t id;
    };
    std::shared_mutex shell_mutex_;
    platform::Shell* shell_ = nullptr;
    std::mutex mutex_;  // the fields below
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
    std::function<void(std::string_view, std::string_view)> observer_;
    std::function<void()> before_restart_;
    std::function<util::Status()> starter_ = platform::start_program_anew;
};

// The application handle that the program's subsystems hold: events to the
// page, the window, UI-thread work and the process plug-in. Copies share one
// link. Usable from any thread.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    explicit operator bool() const { return link_ != nullptr; }

    // Sends an event to every page listener of that name.
    void emit(std::string_view event, const util::json::Ordered& payload) const;
    void emit_json(std::string_view event, std::string_view payload_json) const;
    // Runs `fn` with the window labelled `label` on the UI thread; from
    // another thread the caller waits. False when there is no such window or
    // the event loop has ended.
    bool with_window(std::string_view label, std::function<void(platform::Window&)> fn) const;
    // Runs `fn` with the shell's tray on the UI thread; from another thread
    // the caller waits. False when the shell has no tray or the event loop
    // has ended.
    bool with_tray(std::function<void(platform::Tray&)> fn) const;
    // Runs `fn` on the UI thread; from another thread the caller waits.
    bool run_on_ui_thread(std::function<void()> fn) const;
    // Process plug-in: ends the event loop; the program exits with `code`.
    void exit(int code) const;
    // Process plug-in: starts the program anew, then ends this one (code 0).
    util::Status restart() const;

    const std::shared_ptr<Link>& link() const { return link_; }

private:
    std::shared_ptr<Link> link_;
};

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
    PageRouter(std::shared_ptr<Link> link, dispatcher::Dispatcher& dispatcher, std::shared_ptr<Updater> updater,
               std::function<void(std::function<void()>)> spawn_task);
    void handle(platform::PageCall call);

private:
    void framework_command(platform::PageCall& call);
    std::shared_ptr<Link> link_;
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
    std::function<util::Status(const AppHandle&)> setup;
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

// Held by every writer of the application settings file for its whole read,
// change and write (the page's save on the command thread, the window size
// and the tray menu on the UI thread), so that no writer undoes another's
// change made between its read and its write.
std::mutex& settings_file_lock();

// Claims the single-instance slot before start-up does any work. Gives the
// claim for `Options::instance`, or null when another copy runs (it has been
// asked to show its window; this launch should end with exit code 0).
util::Result<std::unique_ptr<platform::InstanceLock>> claim_single_instance();

}  // namespace app::desktop
