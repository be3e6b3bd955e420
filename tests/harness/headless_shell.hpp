#pragma once
// A shell without windows for the harness: the UI thread is the thread that
// runs the GLib main loop; events reach the page through the harness's event
// stream instead of a web view.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <glib.h>

#include "platform/linux/shell/ui_queue.hpp"
#include "platform/shell.hpp"

namespace harness {

class HeadlessShell final : public platform::Shell {
public:
    HeadlessShell() : queue_(std::make_shared<platform::UiQueue>()), loop_(g_main_loop_new(nullptr, FALSE)) {}
    ~HeadlessShell() override {
        queue_->close();
        g_main_loop_unref(loop_);
    }

    platform::Window* window(std::string_view) override { return nullptr; }
    void set_call_handler(std::function<void(platform::PageCall)>) override {}
    void set_page_load_handler(std::function<void(const std::string&)>) override {}
    void deliver_event(const std::string&, const std::vector<std::uint64_t>&, std::string_view,
                       std::string_view) override {}
    void send_to_channel(const platform::ChannelRef& channel, std::string_view payload_json) override {
        if (on_channel) on_channel(channel, payload_json);
    }
    bool post(std::function<void()> task) override { return queue_->post(std::move(task)); }
    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
    int run() override {
        g_main_loop_run(loop_);
        queue_->close();
        return code_.load();
    }
    void quit(int code) override {
        code_ = code;
        GMainLoop* loop = loop_;
        post([loop] { g_main_loop_quit(loop); });
    }

    // Where channel messages go (the event stream).
    std::function<void(const platform::ChannelRef&, std::string_view)> on_channel;

private:
    std::shared_ptr<platform::UiQueue> queue_;
    std::thread::id ui_thread_ = std::this_thread::get_id();
    GMainLoop* loop_;
    std::atomic<int> code_{0};
};

}  // namespace harness
