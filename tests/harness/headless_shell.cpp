#include "headless_shell.hpp"

#include <future>

namespace harness {

namespace {
struct Task {
    std::shared_ptr<void> gate;
    std::atomic<bool>* open;
    std::function<void()> fn;
};
}  // namespace

HeadlessShell::HeadlessShell()
    : gate_(std::make_shared<Gate>()), ui_thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

HeadlessShell::~HeadlessShell() {
    gate_->open = false;
    g_main_loop_unref(loop_);
}

void HeadlessShell::send_to_channel(const platform::ChannelRef& channel, std::string_view payload_json) {
    if (on_channel) on_channel(channel, payload_json);
}

bool HeadlessShell::post(std::function<void()> task) {
    if (!gate_->open) return false;
    auto* t = new Task{gate_, &gate_->open, std::move(task)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* queued = static_cast<Task*>(data);
            if (queued->open->load()) queued->fn();
            return G_SOURCE_REMOVE;
        },
        t, [](gpointer data) { delete static_cast<Task*>(data); });
    return true;
}

bool HeadlessShell::invoke_and_wait(std::function<void()> task) {
    if (on_ui_thread()) {
        task();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    if (!post([task = std::move(task), done = std::move(done)] {
            task();
            done->set_value();
        })) {
        return false;
    }
    // A task dropped after the loop ended never sets the promise; the loop's
    // end is the process's end here, so waiting is safe.
    try {
        result.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

int HeadlessShell::run() {
    g_main_loop_run(loop_);
    gate_->open = false;
    return code_.load();
}

void HeadlessShell::quit(int code) {
    code_ = code;
    GMainLoop* loop = loop_;
    post([loop] { g_main_loop_quit(loop); });
}

}  // namespace harness
