#include "platform/desktop.hpp"

#include <algorithm>

namespace platform::desktop {

// --- Link ---

void Link::attach(platform::Shell* shell) {
    std::unique_lock lock(shell_mutex_);
    shell_ = shell;
}

void Link::detach() {
    std::unique_lock lock(shell_mutex_);
    shell_ = nullptr;
}

void Link::listen(const std::string& window, const std::string& event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto& list = listeners_[event];
    if (std::none_of(list.begin(), list.end(), [&](const Listener& l) { return l.id == id && l.window == window; })) {
        list.push_back(Listener{window, id});
    }
}

void Link::unlisten(const std::string& event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    std::erase_if(it->second, [&](const Listener& l) { return l.id == id; });
    if (it->second.empty()) listeners_.erase(it);
}

void Link::forget_window(const std::string& window) {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        std::erase_if(it->second, [&](const Listener& l) { return l.window == window; });
        it = it->second.empty() ? listeners_.erase(it) : std::next(it);
    }
}

void Link::emit(std::string_view event, std::string_view payload_json) {
    std::map<std::string, std::vector<std::uint64_t>> targets;
    std::function<void(std::string_view, std::string_view)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        if (auto it = listeners_.find(event); it != listeners_.end()) {
            for (const auto& l : it->second) targets[l.window].push_back(l.id);
        }
    }
    if (observer) observer(event, payload_json);
    std::shared_lock lock(shell_mutex_);
    if (!shell_) return;
    for (const auto& [window, ids] : targets) shell_->deliver_event(window, ids, event, payload_json);
}

void Link::set_observer(std::function<void(std::string_view, std::string_view)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool Link::post(std::function<void()> task) {
    std::shared_lock lock(shell_mutex_);
    return shell_ && shell_->post(std::move(task));
}

bool Link::run_on_ui_thread(std::function<void()> task) {
    {
        std::shared_lock lock(shell_mutex_);
        if (!shell_) return false;
        // From another thread: wait for the UI thread (which fails the wait
        // once its loop has ended, before the shell is detached).
        if (!shell_->on_ui_thread()) return shell_->invoke_and_wait(std::move(task));
    }
    task();  // on the UI thread, outside the lock: the task may use the link
    return true;
}

bool Link::with_shell(const std::function<bool(platform::Shell&)>& fn) {
    bool found = false;
    const bool ran = run_on_ui_thread([&] {
        platform::Shell* shell = nullptr;
        {
            std::shared_lock lock(shell_mutex_);
            shell = shell_;
        }
        found = shell && fn(*shell);
    });
    return ran && found;
}

bool Link::with_window(std::string_view label, std::function<void(platform::Window&)> fn) {
    return with_shell([&](platform::Shell& shell) {
        platform::Window* w = shell.window(label);
        if (w) fn(*w);
        return w != nullptr;
    });
}

bool Link::with_tray(std::function<void(platform::Tray&)> fn) {
    return with_shell([&](platform::Shell& shell) {
        platform::Tray* tray = shell.tray();
        if (tray) fn(*tray);
        return tray != nullptr;
    });
}

void Link::send_to_channel(const platform::ChannelRef& channel, std::string_view payload_json) {
    std::shared_lock lock(shell_mutex_);
    if (shell_) shell_->send_to_channel(channel, payload_json);
}

void Link::quit(int code) {
    std::shared_lock lock(shell_mutex_);
    if (shell_) shell_->quit(code);
}

void Link::set_before_restart(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_restart_ = std::move(hook);
}

void Link::set_program_starter(std::function<util::Status()> starter) {
    std::lock_guard lock(mutex_);
    starter_ = std::move(starter);
}

util::Status Link::restart() {
    std::function<void()> hook;
    std::function<util::Status()> starter;
    {
        std::lock_guard lock(mutex_);
        hook = std::move(before_restart_);
        before_restart_ = nullptr;
        starter = starter_;
    }
    // The new copy must find the single-instance slot free.
    if (hook) hook();
    if (auto started = starter(); !started) return started;
    quit(0);
    return {};
}

// --- AppHandle ---

void AppHandle::emit(std::string_view event, const util::json::Ordered& payload) const {
    emit_json(event, util::json::dump_compact(payload));
}

void AppHandle::emit_json(std::string_view event, std::string_view payload_json) const {
    if (link_) link_->emit(event, payload_json);
}

bool AppHandle::with_window(std::string_view label, std::function<void(platform::Window&)> fn) const {
    return link_ && link_->with_window(label, std::move(fn));
}

bool AppHandle::with_tray(std::function<void(platform::Tray&)> fn) const {
    return link_ && link_->with_tray(std::move(fn));
}

bool AppHandle::run_on_ui_thread(std::function<void()> fn) const { return link_ && link_->run_on_ui_thread(std::move(fn)); }

void AppHandle::exit(int code) const {
    if (link_) link_->quit(code);
}

util::Status AppHandle::restart() const {
    if (!link_) return util::make_error("the application is not running");
    return link_->restart();
}

}  // namespace platform::desktop
