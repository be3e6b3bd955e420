#include "app/desktop.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/updater.hpp"

namespace app::desktop {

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

// --- PageRouter ---

namespace {

using dispatcher::Kind;
using dispatcher::Param;

std::string not_allowed(std::string_view command) { return fmt::format("command {} not allowed", command); }

void settle(const std::shared_ptr<platform::CallReply>& reply, dispatcher::Answer a) {
    if (a.ok()) {
        reply->resolve(std::move(a).value());
    } else {
        reply->reject(a.error());
    }
}

}  // namespace

PageRouter::PageRouter(std::shared_ptr<Link> link, dispatcher::Dispatcher& dispatcher, std::shared_ptr<Updater> updater,
                       std::function<void(std::function<void()>)> spawn_task)
    : link_(std::move(link)), dispatcher_(dispatcher), updater_(std::move(updater)), spawn_task_(std::move(spawn_task)) {}

void PageRouter::handle(platform::PageCall call) {
    auto reply = call.reply;
    if (call.window != app_config::kMainWindow || !call.embedded) return reply->reject(not_allowed(call.command));
    if (call.command.rfind("plugin:", 0) == 0) return framework_command(call);
    const std::string name = call.command;
    if (!dispatcher_.handle(name, std::move(call.args), [reply](dispatcher::Answer a) { settle(reply, std::move(a)); })) {
        reply->reject(fmt::format("unknown command: {}", name));
    }
}

void PageRouter::framework_command(platform::PageCall& call) {
    auto reply = call.reply;
    const std::string& cmd = call.command;
    auto args_of = [&](std::vector<Param> params) { return dispatcher::decode(cmd, params, call.args); };

    if (cmd == kListen) {
        auto args = args_of({{"event", Kind::Text}, {"handler", Kind::U64}});
        if (!args) return reply->reject(args.error());
        link_->listen(call.window, args->text("event"), args->u64("handler"));
        return reply->resolve(std::to_string(args->u64("handler")));
    }
    if (cmd == kUnlisten) {
        auto args = args_of({{"event", Kind::Text}, {"eventId", Kind::U64}});
        if (!args) return reply->reject(args.error());
        link_->unlisten(args->text("event"), args->u64("eventId"));
        return reply->resolve("null");
    }
    if (cmd == kStartDragging) {
        util::Status status = util::make_error("no window");
        link_->with_window(call.window, [&](platform::Window& w) { status = w.start_dragging(); });
        return settle(reply, dispatcher::status_answer(status));
    }
    if (cmd == kUpdaterCheck) {
        if (!updater_) return reply->reject("not available yet: " + cmd);
        auto args = args_of({{"timeout", Kind::U64, true}});
        if (!args) return reply->reject(args.error());
        const auto timeout = std::chrono::milliseconds(args->opt_u64("timeout").value_or(60000));
        return spawn_task_([updater = updater_, reply, timeout] {
            auto offered = updater->check(timeout);
            if (!offered) return reply->reject(offered.error());
            reply->resolve(*offered ? util::json::dump_compact(**offered) : "null");
        });
    }
    if (cmd == kUpdaterInstall) {
        if (!updater_) return reply->reject("not available yet: " + cmd);
        std::optional<platform::ChannelRef> channel;
        if (auto it = call.args.find("onEvent"); it != call.args.end() && it->is_object()) {
            auto id = it->contains("__channel__") ? util::json::read_u64((*it)["__channel__"])
                                                  : util::Result<std::uint64_t>(util::make_error("no channel"));
            if (id) channel = platform::ChannelRef{call.window, *id};
        }
        return spawn_task_([updater = updater_, link = link_, reply, channel] {
            auto status = updater->download_and_install([&](const util::json::Ordered& progress) {
                if (channel) link->send_to_channel(*channel, util::json::dump_compact(progress));
            });
            settle(reply, dispatcher::status_answer(status));
        });
    }
    if (cmd == kRestart) return settle(reply, dispatcher::status_answer(link_->restart()));
    reply->reject(not_allowed(cmd));
}

// --- run ---

std::mutex& settings_file_lock() {
    static std::mutex lock;
    return lock;
}

util::Result<std::unique_ptr<platform::InstanceLock>> claim_single_instance() {
    return platform::claim_single_instance(app_config::kIdentifier);
}

int run(Options options) {
    constexpr int kFailure = 101;
    if (!options.managed) {
        fmt::print(stderr, "[Tarnwick] error while building the application: no managed values\n");
        return kFailure;
    }
    // The handle exists from the start; it reaches the shell once it is built.
    auto link = std::make_shared<Link>();
    const AppHandle handle(link);

    // Plug-ins: the updater (as given) and the process plug-in (the handle).
    auto updater = std::move(options.updater);

    // The command dispatcher with the managed values.
    dispatcher::CommandLanes lanes;
    dispatcher::TaskRunner tasks;
    dispatcher::Dispatcher dispatcher(dispatcher::command_table(),
                                      dispatcher::Context{handle, options.managed, platform::system_secret_store()},
                                      lanes, tasks);

    // The generated application context, on its own thread with an 8 MiB stack.
    auto context = app_config::build_context_on_thread();
    if (!context) return kFailure;
    // The updater plug-in from the context's feed and key, replacing the
    // executable this process started from.
    if (!updater && !context->updater.endpoints.empty() && platform::startup_executable_path()) {
        updater = std::make_shared<app::updater::FeedUpdater>(app::updater::Config{
            .feed_url = context->updater.endpoints.front(),
            .pubkey = context->updater.pubkey,
            .target = *platform::startup_executable_path(),
            .current_version = std::string(app_config::kVersion),
        });
    }

    // The application. The page waits for the tray: starting the web engine
    // would otherwise hold the tray back by a few hundred milliseconds.
    context->shell.pages_after_tray = true;
    auto shell = platform::create_shell(context->shell);
    if (!shell) {
        fmt::print(stderr, "[Tarnwick] error while building the application: {}\n", shell.error());
        return kFailure;
    }
    platform::Shell& s = **shell;
    PageRouter router(link, dispatcher, updater, [&tasks](std::function<void()> work) { tasks.post(std::move(work)); });
    s.set_call_handler([&router](platform::PageCall call) { router.handle(std::move(call)); });
    s.set_page_load_handler([link](const std::string& window) { link->forget_window(window); });
    link->attach(&s);

    if (options.instance) {
        options.instance->watch([handle] { main_window::show_main_dashboard(handle); });
        link->set_before_restart([&options] { options.instance.reset(); });
    }

    // The set-up step, once the loop runs; then the loop until the program quits.
    s.post([&] {
        if (!options.setup) return;
        if (auto status = options.setup(handle); !status) {
            fmt::print(stderr, "[Tarnwick] error while running the set-up step: {}\n", status.error());
            s.quit(kFailure);
        }
    });
    const int code = s.run();

    link->detach();
    lanes.stop();
    link->set_before_restart(nullptr);
    std::fflush(stdout);
    return code;
}

}  // namespace app::desktop
