#pragma once
// The application handle that the program's subsystems hold, and the link
// behind it to the desktop shell: events to the page, the windows, the tray,
// UI-thread work and the process plug-in. The desktop application (app/)
// attaches the shell to the link once it is built.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace platform::desktop {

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

}  // namespace platform::desktop
