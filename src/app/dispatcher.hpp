#pragma once
// The command dispatcher: the page's only way into the program. It knows
// exactly the program's command names, decodes each command's arguments from
// the call's JSON object, runs the handler and answers with compact JSON or
// an error text.
//
// Synchronous commands run off the window's thread on two ordered lanes, so
// that a slow database never stalls the window: the commands that open the
// database on one, the rest (settings, tracking and permission status, files)
// on the other, so that those answer at once even while the start-up check of
// a large database holds every database user back. Each lane runs its
// commands one at a time, in the order they arrive. A command that may wait
// for something outside the program (the capture log while another program
// writes it) runs each call on a thread of its own, so that its waits hold up
// no other command and calls that pile up wait side by side, not one after
// another. The asynchronous commands run as background tasks and decode their
// arguments inside the task.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/shared_state.hpp"
#include "platform/desktop.hpp"
#include "platform/screen_access.hpp"
#include "platform/secret_store.hpp"
#include "settings/ai_settings.hpp"
#include "settings/app_settings.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace app::dispatcher {

// The managed values handed to the command handlers.
struct ManagedValues {
    util::Flag is_tracking;
    tracking::TrayUiState tray_state;
    util::SharedGuarded<settings::AiSettings> ai_settings;
    util::SharedGuarded<std::string> user_goal;
    util::SharedGuarded<std::uint64_t> screenshot_interval_secs;
    tracking::StoreScreenshotsState store_screenshots;
    tracking::CaptureCacheTtlState capture_cache_ttl_secs;
    // "notifier" (the Screen Recording one) and "llmClassificationNotifier".
    permissions::SharedPermissionNotifier permission_notifier;
    llm_classification::SharedLlmNotifier llm_notifier;
    // The calls into neighbouring subsystems (filled at start-up).
    std::shared_ptr<const tracking::Hooks> hooks;
};

// The managed values out of the process's shared state.
std::shared_ptr<ManagedValues> managed_values(const SharedState& shared);

// What a handler may use besides its arguments.
struct Context {
    platform::desktop::AppHandle app;
    std::shared_ptr<ManagedValues> managed;
    // Where the user's own provider key is kept.
    std::shared_ptr<platform::SecretStore> secrets;
    const util::time::Clock* clock = &util::time::system_clock();
    // The system's screen-capture permission check.
    std::shared_ptr<platform::ScreenAccess> screen_access = platform::system_screen_access();
};

// Argument kinds as read from the call's JSON object.
enum class Kind { Text, Bool, I64, U64, AppSettingsRecord, AiSettingsRecord };

struct Param {
    std::string_view key;
    Kind kind;
    bool optional = false;
};

// The decoded arguments of one call. An optional argument is absent when its
// key is missing or null.
class Args {
public:
    using Decoded = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, settings::AppSettings,
                                 settings::AiSettings>;

    const std::string& text(std::string_view key) const { return std::get<std::string>(at(key)); }
    bool boolean(std::string_view key) const { return std::get<bool>(at(key)); }
    std::int64_t i64(std::string_view key) const { return std::get<std::int64_t>(at(key)); }
    std::uint64_t u64(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }
    std::optional<std::string> opt_text(std::string_view key) const { return opt<std::string>(key); }
    std::optional<bool> opt_bool(std::string_view key) const { return opt<bool>(key); }
    std::optional<std::int64_t> opt_i64(std::string_view key) const { return opt<std::int64_t>(key); }
    std::optional<std::uint64_t> opt_u64(std::string_view key) const { return opt<std::uint64_t>(key); }
    const settings::AppSettings& app_settings(std::string_view key) const {
        return std::get<settings::AppSettings>(at(key));
    }
    const settings::AiSettings& ai_settings(std::string_view key) const {
        return std::get<settings::AiSettings>(at(key));
    }
    bool has(std::string_view key) const {
        auto it = values_.find(key);
        return it != values_.end() && !std::holds_alternative<std::monostate>(it->second);
    }

    void set(std::string_view key, Decoded value) { values_[std::string(key)] = std::move(value); }

private:
    const Decoded& at(std::string_view key) const { return values_.find(key)->second; }
    template <class T>
    std::optional<T> opt(std::string_view key) const {
        auto it = values_.find(key);
        if (it == values_.end() || std::holds_alternative<std::monostate>(it->second)) return std::nullopt;
        return std::get<T>(it->second);
    }
    std::map<std::string, Decoded, std::less<>> values_;
};

// Decodes `params` in order from `args`; the first that cannot be had gives
// "invalid args `{key}` for command `{command}`: {reason}".
util::Result<Args> decode(std::string_view command, const std::vector<Param>& params, const util::json::Value& args);

// A handler's answer: the result as compact JSON text, or the error text.
using Answer = util::Result<std::string>;
using Handler = std::function<Answer(const Args&, const Context&)>;

enum class Mode { Sync, Async };

// Where a synchronous command runs.
enum class Lane {
    Database,   // the ordered lane of the commands that open the database
    NoDb,       // the ordered lane of the commands that never do
    OwnThread,  // each call on a thread of its own (it never opens the database either)
};

struct Entry {
    std::string name;
    Mode mode = Mode::Sync;
    std::vector<Param> params;
    Handler handler;
    Lane lane = Lane::Database;
};

// The program's command table: exactly the 29 commands of the page.
std::vector<Entry> command_table();

// A handler for a command whose subsystem is not part of the program yet.
Handler not_available(std::string name);

// Answer helpers.
Answer null_answer();
Answer json_answer(const util::json::Ordered& value);
Answer json_answer(const util::json::Value& value);
Answer status_answer(const util::Status& status);

// Runs posted work somewhere else.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// One thread that runs posted work one item at a time, in order. Stopping
// lets the running item finish and drops the rest.
class CommandThread final : public Executor {
public:
    CommandThread();
    ~CommandThread() override;
    void post(std::function<void()> work) override;
    // Refuses new work and drops what waits; the running item goes on.
    void request_stop();
    // Requests the stop and waits for the running item.
    void stop();

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// The two ordered lanes of the synchronous commands, a command thread each.
class CommandLanes {
public:
    Executor& database() { return database_; }
    Executor& no_db() { return no_db_; }
    // Stops both lanes (see CommandThread::stop).
    void stop();

private:
    CommandThread database_;
    CommandThread no_db_;
};

// Background tasks: each posted item runs on a thread of its own.
class TaskRunner final : public Executor {
public:
    void post(std::function<void()> work) override;
};

class Dispatcher {
public:
    using Respond = std::function<void(Answer)>;

    // The calls of the lane `OwnThread` run as `tasks` runs its work.
    Dispatcher(std::vector<Entry> table, Context context, CommandLanes& lanes, Executor& tasks);
    // Every synchronous command on the one executor `commands`.
    Dispatcher(std::vector<Entry> table, Context context, Executor& commands, Executor& tasks);

    // Takes one call. False, with no effect, for a name that is not in the
    // table (matched exactly); otherwise `respond` gets the answer once, from
    // the command's lane or its task.
    bool handle(std::string_view name, util::json::Value args, Respond respond);

    const Context& context() const { return *context_; }

private:
    Dispatcher(std::vector<Entry> table, Context context, Executor& database_lane, Executor& no_db_lane,
               Executor& tasks);

    std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries_;
    std::shared_ptr<Context> context_;
    Executor& database_lane_;
    Executor& no_db_lane_;
    Executor& tasks_;
};

}  // namespace app::dispatcher
