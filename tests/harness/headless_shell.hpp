#pragma once
// A shell without windows for the harness: the UI thread is the thread that
// runs the GLib main loop; events reach the page through the harness's event
// stream instead of a web view.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <glib.h>

#include "platform/shell.hpp"

namespace harness {

class HeadlessShell final : public platform::Shell {
public:
    HeadlessShell();
    ~HeadlessShell() override;

    platform::Window* window(std::string_view) override { return nullptr; }
    void set_call_handler(std::function<void(platform::PageCall)>) override {}
    void set_page_load_handler(std::function<void(const std::string&)>) override {}
    void deliver_event(const std::string&, const std::vector<std::uint64_t>&, std::string_view,
                       std::string_view) override {}
    void send_to_channel(const platform::ChannelRef& channel, std::string_view payload_json) override;
    bool post(std::function<void()> task) override;
    bool invoke_and_wait(std::function<void()> task) override;
    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
    int run() override;
    void quit(int code) override;

    // Where channel messages go (the event stream).
    std::function<void(const platform::ChannelRef&, std::string_view)> on_channel;

private:
    struct Gate {
        std::atomic<bool> open{true};
    };
    std::shared_ptr<Gate> gate_;
    std::thread::id ui_thread_;
    GMainLoop* loop_;
    std::atomic<int> code_{0};
};

}  // namespace harness
