#include "app/desktop.hpp"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/updater.hpp"
#include "settings/app_config.hpp"
#include "util/siphash.hpp"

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

namespace {

// Who holds the data folder, as a look at its locks found it.
enum class Holder {
    ThisLaunch,  // none did: this launch took them
    Current,     // a copy of this version (the folder's lock is held)
    Earlier,     // a copy of an earlier version (only the lock file's lock is held)
    Unknown,     // the lock file's lock is held, and the folder's could not be tried
};

// Tries the data folder's locks, the folder's first: this launch takes both
// (or whichever can be had, the reasons for the others in `failures`), or
// none when a copy holds either.
Holder try_data_folder(const std::filesystem::path& folder, const std::filesystem::path& lock_path,
                       DataFolderLock& taken, std::vector<std::string>& failures) {
    auto folder_lock = util::fs::try_lock_folder(folder);
    if (!folder_lock) {
        failures.push_back(folder_lock.error());
    } else if (!*folder_lock) {
        return Holder::Current;
    } else {
        taken.folder = std::move(*folder_lock);
    }
    auto file_lock = util::fs::try_lock_file(lock_path);
    if (!file_lock) {
        failures.push_back(file_lock.error());
    } else if (!*file_lock) {
        taken.folder.reset();  // a restart from an earlier version, say: its copy is still ending
        return folder_lock ? Holder::Earlier : Holder::Unknown;
    } else {
        taken.file = std::move(*file_lock);
    }
    return Holder::ThisLaunch;
}

// Asks the copy that holds the data folder to show its window, at the
// address written in its lock file (empty for a moment after it took the
// lock), then at its slot in this launch's runtime folder, where it listens
// when both were started with the same one (its lock file removed or
// replaced, say). Only a socket of the data folder's own slot counts; a copy
// of an earlier version has one slot for every data folder.
bool ask_holder(Holder holder, const std::filesystem::path& lock_path, std::string_view slot,
                const util::Result<std::string>& own_address) {
    const std::string_view earlier_slot = settings::app_config::kIdentifier;
    // An address is short: a lock file of any size costs one small read.
    auto written = util::fs::read_file_head(lock_path, platform::kInstanceAddressMax + 1);
    if (written && !written->empty() && written->size() <= platform::kInstanceAddressMax) {
        if (holder != Holder::Earlier && platform::ask_to_show(*written, slot)) return true;
        if (holder != Holder::Current && platform::ask_to_show(*written, earlier_slot)) return true;
    }
    return holder != Holder::Earlier && own_address && platform::ask_to_show(*own_address, slot);
}

}  // namespace

std::string instance_slot(const std::filesystem::path& data_folder) {
    const std::string_view app = settings::app_config::kIdentifier;
    if (auto id = util::fs::file_id(data_folder)) return fmt::format("{}.{:x}-{:x}", app, id->device, id->inode);
    // A folder that cannot be looked at (its locks fail too): named by its path.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(data_folder, ec);
    util::SipHash13 hash;
    hash.write((ec ? data_folder : absolute).lexically_normal().native());
    return fmt::format("{}.{:016x}", app, hash.finish());
}

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder) {
    return claim_single_instance(data_folder, platform::started_by_restart() ? kRestartPatience : kLaunchPatience);
}

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder, std::chrono::milliseconds patience) {
    InstanceClaim claim;
    const auto deadline = std::chrono::steady_clock::now() + patience;

    // The data folder's locks decide who runs, before anything in the
    // runtime folder is touched: they also see a copy started with another
    // runtime folder, and a launch that finds them taken leaves everything
    // of the running copy as it is.
    const auto folder = data_folder.empty() ? std::filesystem::path(".") : data_folder;
    const auto lock_path = folder / kDataLockName;
    (void)util::fs::create_dirs(folder);  // a folder that cannot be made fails the locks, with its reason
    const std::string slot = instance_slot(folder);
    std::optional<util::Result<std::string>> own_address;  // looked up once a copy is found
    std::vector<std::string> failures;
    for (;;) {
        failures.clear();
        DataFolderLock taken;
        const Holder holder = try_data_folder(folder, lock_path, taken, failures);
        if (holder == Holder::ThisLaunch) {
            // Until this copy's address is known, none: an earlier holder's
            // would send launches elsewhere.
            if (taken.file) (void)taken.file->write_text("");
            if (taken.folder || taken.file) claim.data_lock = std::move(taken);
            break;
        }
        // Another copy uses the data folder. One that cannot be reached may
        // be ending (a restart starts the new copy before the old one has
        // quit): the locks are tried again until the wait is over.
        if (!own_address) own_address = platform::instance_address(settings::app_config::kIdentifier, slot);
        if (ask_holder(holder, lock_path, slot, *own_address)) {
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
    for (const auto& failure : failures) fmt::print(stderr, "[Tarnwick] single-instance check failed: {}\n", failure);

    auto instance = platform::claim_single_instance(settings::app_config::kIdentifier, slot);
    if (instance.ok() && !*instance) {
        claim.go_on = false;  // the running copy shows its window
        claim.data_lock.reset();
        return claim;
    }
    if (instance.ok()) {
        claim.instance = std::move(*instance);
        if (claim.data_lock && claim.data_lock->file) {
            (void)claim.data_lock->file->write_text(claim.instance->address());
        }
    } else {
        fmt::print(stderr, "[Tarnwick] single-instance check failed: {}\n", instance.error());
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
