#pragma once
// The desktop shell: the program's windows with their web views, the embedded
// page files they show, calls from the page, events to it, the UI thread and
// the process's single-instance claim.
//
// Threads: the shell belongs to the thread that created it and runs its event
// loop (the UI thread). `post`, `invoke_and_wait`, `quit`, `deliver_event` and
// the replies of page calls may be used from any thread; everything else only
// on the UI thread. Window events, page calls and page loads arrive on the UI
// thread.
//
// Page side: every window's page gets, before any of its own scripts run, the
// object `window.__PELLMARSH__` with
//   invoke(command, args = {})      -> Promise of the JSON result; rejects with the error text (a string)
//   listen(event, handler)          -> Promise of an unlisten function; handler({event, id, payload})
//   new Channel(onMessage)          -> an argument value through which the program streams messages back
//   windowLabel                     -> the label of the window showing the page
// The tray icon and its menu are the shell's tray back end (platform/tray.hpp),
// used on the UI thread like the windows.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace platform {

// One embedded page file, served at `path` ("/index.html", "/assets/...").
struct PageFile {
    std::string_view path;
    std::string_view mime;
    std::string_view data;
};

// The table of page files, sorted by path.
using PageFiles = std::span<const PageFile>;

// The file at `path`, or null. A path of "/" means "/index.html".
inline const PageFile* find_page_file(PageFiles files, std::string_view path) {
    if (path == "/") path = "/index.html";
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const PageFile& f, std::string_view p) { return f.path < p; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

// The origin under which the page files are served to the web views.
inline constexpr std::string_view kPageOrigin = "pellmarsh://localhost";

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // path of a page file, e.g. "/index.html"
    int width = 800;   // logical pixels
    int height = 600;
    bool visible = true;
    bool resizable = true;
};

struct ShellConfig {
    std::string app_name;
    std::vector<WindowConfig> windows;
    PageFiles files;
    std::string content_security_policy;  // sent with every page file
    // Where the windows load their pages from, and the one origin whose pages
    // are the program's own (`PageCall::embedded`): the page files' origin,
    // or a development server's ("http://127.0.0.1:37261") that serves the
    // page instead. The page files are served under `kPageOrigin` either way.
    std::string page_origin = std::string(kPageOrigin);
    // The icon of every window (task bars, window switchers); none when not valid.
    TrayImage window_icon;
    // The program's start: the windows exist at once, but their pages (and
    // the web engine behind them) load only once the tray icon is on the bus
    // (or a window is shown, or `pages_after_tray_limit` has passed), so that
    // the tray comes up first. Otherwise the pages load with the windows.
    bool pages_after_tray = false;
    std::chrono::milliseconds pages_after_tray_limit{1500};
};

struct WindowSize {
    std::uint32_t width = 0;  // physical pixels
    std::uint32_t height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowEvent {
    enum class Kind { Resized, CloseRequested };
    Kind kind = Kind::Resized;
    std::uint32_t width = 0;  // physical pixels (Resized)
    std::uint32_t height = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual util::Status show() = 0;
    virtual util::Status unminimize() = 0;
    virtual util::Status focus() = 0;
    virtual util::Status hide() = 0;
    // The inner size in physical pixels.
    virtual util::Status set_size(std::uint32_t width, std::uint32_t height) = 0;
    // The inner size as last reported: the size from which a Resized event
    // tells a change (so asking for this size brings no event).
    virtual WindowSize size() const = 0;
    virtual bool is_visible() const = 0;
    // Starts moving the window with the pointer (the page's drag region).
    virtual util::Status start_dragging() = 0;
    // Resized is reported only when the size changed; a close request never
    // closes the window by itself.
    virtual void set_event_handler(std::function<void(const WindowEvent&)> handler) = 0;
};

// The answer to one page call; usable from any thread, first answer wins.
class CallReply {
public:
    virtual ~CallReply() = default;
    // `json` is the compact JSON text of the result.
    virtual void resolve(std::string json) = 0;
    virtual void reject(std::string text) = 0;
};

// One call from a page.
struct PageCall {
    std::string window;   // label of the window that sent it
    bool embedded = false;  // the window showed a page of the page origin when it came
    std::string command;
    util::json::Value args;  // an object
    std::shared_ptr<CallReply> reply;
};

// A stream of messages from the program to a page callback (a page `Channel`).
struct ChannelRef {
    std::string window;
    std::uint64_t id = 0;
};

class Shell {
public:
    virtual ~Shell() = default;

    // The window with this label, or null.
    virtual Window* window(std::string_view label) = 0;
    // The tray back end (UI thread only), or null for a shell without one.
    virtual Tray* tray() { return nullptr; }

    virtual void set_call_handler(std::function<void(PageCall)> handler) = 0;
    // Called when a window starts showing a new document (its listeners are gone).
    virtual void set_page_load_handler(std::function<void(const std::string& window)> handler) = 0;

    // Hands an event to the page of `window`, for the listeners `handlers`.
    virtual void deliver_event(const std::string& window, const std::vector<std::uint64_t>& handlers,
                               std::string_view event, std::string_view payload_json) = 0;
    // Sends one message down a page channel.
    virtual void send_to_channel(const ChannelRef& channel, std::string_view payload_json) = 0;

    // Runs `task` on the UI thread later; false when the loop has ended.
    virtual bool post(std::function<void()> task) = 0;
    // Runs `task` on the UI thread and waits for it (at once on the UI thread);
    // false when the loop has ended before it ran. Built on `post`: a task
    // that is dropped unrun releases the waiter.
    bool invoke_and_wait(std::function<void()> task);
    virtual bool on_ui_thread() const = 0;

    // Runs the event loop until `quit`; gives the quit code.
    virtual int run() = 0;
    virtual void quit(int code) = 0;
};

// The page bridge for a page: the object `window.__PELLMARSH__` described
// above, over `transport`, a JavaScript expression for an object with
//   label                        the window's label
//   post(text)                   -> Promise of the answer {ok} or {err} to one call (JSON text {cmd, args})
//   subscribe(invoke, event, id) -> Promise, once the listener `id` will get the event
//   unsubscribe(invoke, event, id)
//   start(deliver, channel)      hands over deliver(ids or null for all, event, payload) and channel(id, message)
// The bridge also answers to `__deliver` and `__channel` with the same arguments.
std::string page_bridge_script(std::string_view transport);

// The real shell (GTK with WebKit). Fails when there is no display.
util::Result<std::unique_ptr<Shell>> create_shell(const ShellConfig& config);

// One running copy of the program per single-instance slot: a program
// names its slots (one per data folder, say), and copies on different slots
// never meet.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // Calls `on_reopen` on the UI thread whenever another launch asks this
    // copy to show itself.
    virtual void watch(std::function<void()> on_reopen) = 0;
    // Where another launch reaches this copy (see `ask_to_show`), from
    // whatever runtime folder it was started with.
    virtual std::string address() const = 0;
};

// Claims the single-instance slot `slot` of the program `app_id`. Gives the
// lock when no copy holds the slot; gives null after asking the copy that
// holds it to show itself; fails when a copy holds the slot but takes no
// calls within two seconds. A copy that still listens is never cut off.
util::Result<std::unique_ptr<InstanceLock>> claim_single_instance(std::string_view app_id, std::string_view slot);

// The address that a copy holding the slot `slot` of the program `app_id`
// has when it was started with this process's runtime folder.
util::Result<std::string> instance_address(std::string_view app_id, std::string_view slot);

// The longest address an `InstanceLock` can have, in bytes.
extern const std::size_t kInstanceAddressMax;

// Asks the copy at `address` (an `InstanceLock::address`) to show itself;
// false when the address is not one of the slot `slot` or none answers
// there. Never waits: a copy that takes no calls now (stopped, stuck) does
// not answer.
bool ask_to_show(std::string_view address, std::string_view slot);

// The running executable's path as it was when first asked (start-up asks
// early): once an update has replaced the file, the process's own link reads
// "... (deleted)", while this path names the new program.
const std::optional<std::filesystem::path>& startup_executable_path();

// Starts `exe` (no arguments) as a process of its own, in a session of its own.
util::Status start_program(const std::filesystem::path& exe);

// Starts the program anew: `startup_executable_path` as a process of its
// own, marked as started by a restart (see `started_by_restart`).
util::Status start_program_anew();

// Whether this process was started by `start_program_anew` of a copy that
// then ends. The mark is taken from the environment at the first call
// (before any thread is started), so the program's own children never
// inherit it.
bool started_by_restart();

// Runs `task` on a new thread with a stack of `stack_bytes` and waits for it.
// Fails only when the thread cannot be started.
util::Status run_with_stack(std::size_t stack_bytes, std::function<void()> task);

}  // namespace platform
