#include "platform/fake/fake_shell.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace platform::fake {

// --- FakeWindow ---

util::Status FakeWindow::record(std::string call, const std::string& operation) {
    calls_.push_back(std::move(call));
    if (std::find(failing_.begin(), failing_.end(), operation) != failing_.end()) {
        return util::make_error(operation + " failed");
    }
    return {};
}

util::Status FakeWindow::show() {
    auto s = record("show", "show");
    if (s) visible_ = true;
    return s;
}
util::Status FakeWindow::unminimize() { return record("unminimize", "unminimize"); }
util::Status FakeWindow::focus() { return record("focus", "focus"); }
util::Status FakeWindow::hide() {
    auto s = record("hide", "hide");
    if (s) visible_ = false;
    return s;
}
util::Status FakeWindow::set_size(std::uint32_t width, std::uint32_t height) {
    auto s = record(fmt::format("set_size {}x{}", width, height), "set_size");
    if (s) size_ = {width, height};
    return s;
}
util::Status FakeWindow::start_dragging() { return record("start_dragging", "start_dragging"); }

// --- FakeReply ---

void FakeReply::resolve(std::string json) {
    {
        std::lock_guard lock(mutex_);
        if (answers_++ == 0) ok_ = std::move(json);
    }
    cv_.notify_all();
}

void FakeReply::reject(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (answers_++ == 0) err_ = std::move(text);
    }
    cv_.notify_all();
}

bool FakeReply::answered() const {
    std::lock_guard lock(mutex_);
    return answers_ > 0;
}

bool FakeReply::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return answers_ > 0; });
}

std::optional<std::string> FakeReply::ok() const {
    std::lock_guard lock(mutex_);
    return ok_;
}

std::optional<std::string> FakeReply::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

int FakeReply::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

// --- FakeShell ---

FakeShell::FakeShell() : ui_thread_(std::this_thread::get_id()) {}

FakeWindow& FakeShell::add_window(const std::string& label, bool visible) {
    windows_.push_back(std::make_unique<FakeWindow>(label, visible));
    return *windows_.back();
}

FakeWindow* FakeShell::fake_window(const std::string& label) {
    for (auto& w : windows_) {
        if (w->label() == label) return w.get();
    }
    return nullptr;
}

Window* FakeShell::window(std::string_view label) { return fake_window(std::string(label)); }

std::shared_ptr<FakeReply> FakeShell::call(const std::string& window, const std::string& command,
                                           util::json::Value args, bool embedded) {
    auto reply = std::make_shared<FakeReply>();
    if (!call_handler_) {
        reply->reject("no call handler");
        return reply;
    }
    call_handler_(PageCall{window, embedded, command, std::move(args), reply});
    return reply;
}

void FakeShell::load_page(const std::string& window) {
    if (load_handler_) load_handler_(window);
}

std::vector<DeliveredEvent> FakeShell::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

std::vector<ChannelMessage> FakeShell::channel_messages() const {
    std::lock_guard lock(mutex_);
    return channel_messages_;
}

std::optional<int> FakeShell::quit_code() const {
    std::lock_guard lock(mutex_);
    return quit_code_;
}

void FakeShell::deliver_event(const std::string& window, const std::vector<std::uint64_t>& handlers,
                              std::string_view event, std::string_view payload_json) {
    std::lock_guard lock(mutex_);
    delivered_.push_back(DeliveredEvent{window, handlers, std::string(event), std::string(payload_json)});
}

void FakeShell::send_to_channel(const ChannelRef& channel, std::string_view payload_json) {
    std::lock_guard lock(mutex_);
    channel_messages_.push_back(ChannelMessage{channel, std::string(payload_json)});
}

bool FakeShell::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
}

std::size_t FakeShell::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

int FakeShell::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& t : batch) t();
    return static_cast<int>(batch.size());
}

bool FakeShell::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_pending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // Other threads may change what `done` reads without posting: look again soon.
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                       [&] { return !tasks_.empty(); });
    }
}

void FakeShell::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
}

int FakeShell::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !tasks_.empty() || quit_code_.has_value(); });
            if (quit_code_) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    close();
    std::lock_guard lock(mutex_);
    return *quit_code_;
}

void FakeShell::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (!quit_code_) quit_code_ = code;
    }
    cv_.notify_all();
}

}  // namespace platform::fake
