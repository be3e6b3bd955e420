#pragma once
// A scripted desktop shell for tests. The thread that creates it plays the UI
// thread: posted tasks run when the test pumps (`run_pending`, `pump_until`)
// or runs the loop. Windows record what was done to them; page calls are
// made by the test and their answers recorded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_tray.hpp"
#include "platform/shell.hpp"

namespace platform::fake {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label, bool visible = false, WindowSize size = {})
        : label_(std::move(label)), visible_(visible), size_(size) {}

    const std::string& label() const override { return label_; }
    util::Status show() override;
    util::Status unminimize() override;
    util::Status focus() override;
    util::Status hide() override;
    // Takes the size at once; the Resized event is the test's to fire.
    util::Status set_size(std::uint32_t width, std::uint32_t height) override;
    WindowSize size() const override { return size_; }
    bool is_visible() const override { return visible_; }
    util::Status start_dragging() override;
    void set_event_handler(std::function<void(const WindowEvent&)> handler) override { handler_ = std::move(handler); }

    // What was done, in order: "show", "unminimize", "focus", "hide",
    // "set_size 640x480", "start_dragging".
    const std::vector<std::string>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    // Makes the named operation fail (it is still recorded).
    void fail(const std::string& operation) { failing_.push_back(operation); }
    // Sends a window event to the installed handler (a Resized event with
    // the size it reports).
    void fire(const WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::Resized) size_ = {event.width, event.height};
        if (handler_) handler_(event);
    }
    bool has_handler() const { return static_cast<bool>(handler_); }

private:
    util::Status record(std::string call, const std::string& operation);
    std::string label_;
    bool visible_;
    WindowSize size_;
    std::vector<std::string> calls_;
    std::vector<std::string> failing_;
    std::function<void(const WindowEvent&)> handler_;
};

// The recorded answer of one page call; filled from any thread.
class FakeReply final : public CallReply {
public:
    void resolve(std::string json) override;
    void reject(std::string text) override;
    bool answered() const;
    // Waits (bounded) for the answer; false when none came.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The answer: {"ok": result} or {"err": text}, as the page receives it.
    std::optional<std::string> ok() const;
    std::optional<std::string> err() const;
    int answers() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::optional<std::string> ok_, err_;
    int answers_ = 0;
};

struct DeliveredEvent {
    std::string window;
    std::vector<std::uint64_t> handlers;
    std::string event;
    std::string payload;
};

struct ChannelMessage {
    ChannelRef channel;
    std::string payload;
};

class FakeShell final : public Shell {
public:
    FakeShell();

    // Adds a window (hidden unless `visible`).
    FakeWindow& add_window(const std::string& label, bool visible = false);
    FakeWindow* fake_window(const std::string& label);

    // Makes a page call as the page of `window` would.
    std::shared_ptr<FakeReply> call(const std::string& window, const std::string& command,
                                    util::json::Value args = util::json::Value::object(), bool embedded = true);
    // The window starts showing a new document.
    void load_page(const std::string& window);

    std::vector<DeliveredEvent> delivered() const;
    std::vector<ChannelMessage> channel_messages() const;
    std::optional<int> quit_code() const;

    // Tasks posted and not yet run.
    std::size_t pending() const;
    // Runs the tasks posted so far on this thread; gives how many ran.
    int run_pending();
    // Runs posted tasks until `done` holds or `timeout` passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the loop as run() would: pending and later tasks are dropped.
    void close();

    FakeTray& fake_tray() { return tray_; }

    // Shell
    Window* window(std::string_view label) override;
    Tray* tray() override { return &tray_; }
    void set_call_handler(std::function<void(PageCall)> handler) override { call_handler_ = std::move(handler); }
    void set_page_load_handler(std::function<void(const std::string&)> handler) override {
        load_handler_ = std::move(handler);
    }
    void deliver_event(const std::string& window, const std::vector<std::uint64_t>& handlers, std::string_view event,
                       std::string_view payload_json) override;
    void send_to_channel(const ChannelRef& channel, std::string_view payload_json) override;
    bool post(std::function<void()> task) override;
    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
    int run() override;
    void quit(int code) override;

private:
    std::thread::id ui_thread_;
    std::vector<std::unique_ptr<FakeWindow>> windows_;
    FakeTray tray_;
    std::function<void(PageCall)> call_handler_;
    std::function<void(const std::string&)> load_handler_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
    std::optional<int> quit_code_;
    std::vector<DeliveredEvent> delivered_;
    std::vector<ChannelMessage> channel_messages_;
};

}  // namespace platform::fake
