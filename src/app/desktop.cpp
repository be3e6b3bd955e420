#include "app/desktop.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/updater.hpp"
#include "settings/app_config.hpp"

namespace app::desktop {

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

PageRouter::PageRouter(std::shared_ptr<platform::desktop::Link> link, dispatcher::Dispatcher& dispatcher, std::shared_ptr<Updater> updater,
                       std::function<void(std::function<void()>)> spawn_task)
    : link_(std::move(link)), dispatcher_(dispatcher), updater_(std::move(updater)), spawn_task_(std::move(spawn_task)) {}

void PageRouter::handle(platform::PageCall call) {
    auto reply = call.reply;
    if (call.window != settings::app_config::kMainWindow || !call.embedded) {
        return reply->reject(not_allowed(call.command));
    }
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

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder) {
    return claim_single_instance(data_folder, platform::started_by_restart() ? kRestartPatience : kLaunchPatience);
}

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder, std::chrono::milliseconds patience) {
    InstanceClaim claim;
    const auto deadline = std::chrono::steady_clock::now() + patience;

    // The data folder's lock decides who runs, before anything in the
    // runtime folder is touched: it also sees a copy started with another
    // runtime folder, and a launch that finds it taken leaves everything of
    // the running copy as it is.
    const auto folder = data_folder.empty() ? std::filesystem::path(".") : data_folder;
    const auto lock_path = folder / kDataLockName;
    (void)util::fs::create_dirs(folder);  // a folder that cannot be made fails the lock, with its reason
    for (;;) {
        auto lock = util::fs::try_lock_file(lock_path);
        if (!lock) {
            fmt::print(stderr, "[Tarnwick] single-instance check failed: {}\n", lock.error());
            break;
        }
        if (*lock) {
            // Until this copy's address is known, none: an earlier holder's
            // would send launches elsewhere.
            (void)(*lock)->write_text("");
            claim.data_lock = std::move(*lock);
            break;
        }
        // Another copy uses the data folder: it is asked to show its window
        // at the address it wrote into the lock file (empty for a moment
        // after it took the lock). One that cannot be reached may be ending
        // (a restart starts the new copy before the old one has quit): the
        // lock is tried again until the wait is over.
        auto address = util::fs::read_file(lock_path);
        if (address && !address->empty() && platform::ask_to_show(*address)) {
            claim.go_on = false;
            return claim;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            fmt::print(stderr,
                       "[Tarnwick] another copy of the program is running on {} but cannot be reached; this copy "
                       "ends\n",
                       folder.string());
            claim.go_on = false;
            claim.exit_code = 1;
            return claim;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    auto slot = platform::claim_single_instance(settings::app_config::kIdentifier);
    if (slot.ok() && !*slot) {
        claim.go_on = false;  // the running copy shows its window
        claim.data_lock.reset();
        return claim;
    }
    if (slot.ok()) {
        claim.instance = std::move(*slot);
        if (claim.data_lock) (void)claim.data_lock->write_text(claim.instance->address());
    } else {
        fmt::print(stderr, "[Tarnwick] single-instance check failed: {}\n", slot.error());
    }
    return claim;
}

int run(Options options) {
    constexpr int kFailure = 101;
    if (!options.managed) {
        fmt::print(stderr, "[Tarnwick] error while building the application: no managed values\n");
        return kFailure;
    }
    // The handle exists from the start; it reaches the shell once it is built.
    auto link = std::make_shared<platform::desktop::Link>();
    const platform::desktop::AppHandle handle(link);

    // Plug-ins: the updater (as given) and the process plug-in (the handle).
    auto updater = std::move(options.updater);

    // The command dispatcher with the managed values.
    dispatcher::CommandLanes lanes;
    dispatcher::TaskRunner tasks;
    dispatcher::Dispatcher dispatcher(dispatcher::command_table(),
                                      dispatcher::Context{handle, options.managed, platform::system_secret_store()},
                                      lanes, tasks);

    // The generated application context, on its own thread with an 8 MiB stack.
    auto context = settings::app_config::build_context_on_thread();
    if (!context) return kFailure;
    // The updater plug-in from the context's feed and key, replacing the
    // executable this process started from.
    if (!updater && !context->updater.endpoints.empty() && platform::startup_executable_path()) {
        updater = std::make_shared<app::updater::FeedUpdater>(app::updater::Config{
            .feed_url = context->updater.endpoints.front(),
            .pubkey = context->updater.pubkey,
            .target = *platform::startup_executable_path(),
            .current_version = std::string(settings::app_config::kVersion),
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
