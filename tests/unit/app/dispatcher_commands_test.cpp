// The dispatcher running commands: answers, rejections, the command thread
// and the asynchronous commands.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "reporting/report_commands.hpp"
#include "storage/capture_log.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/report_repo.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

using app::dispatcher::Answer;
using app::dispatcher::Dispatcher;
using app::dispatcher::Lane;
using util::json::Value;

// Work is kept until the test runs it.
class ManualExecutor final : public app::dispatcher::Executor {
public:
    void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
    int run_all() {
        int n = 0;
        while (!queue.empty()) {
            auto w = std::move(queue.front());
            queue.pop_front();
            w();
            ++n;
        }
        return n;
    }
    std::deque<std::function<void()>> queue;
};

std::shared_ptr<app::dispatcher::ManagedValues> managed_values() {
    return app::dispatcher::managed_values(app::build_shared_state(settings::AppSettings{}, settings::AiSettings{}));
}

struct Fixture {
    Fixture(std::vector<app::dispatcher::Entry> table = app::dispatcher::command_table())
        : managed(managed_values()),
          secrets(std::make_shared<platform::fake::FakeSecretStore>()),
          dispatcher(std::move(table), app::dispatcher::Context{{}, managed, secrets}, commands, tasks) {}

    // Calls and runs the command; gives the answer.
    Answer call(const std::string& name, const std::string& args_json = "{}") {
        std::optional<Answer> answer;
        EXPECT_TRUE(dispatcher.handle(name, util::json::parse(args_json).value(), [&](Answer a) { answer = a; }));
        commands.run_all();
        tasks.run_all();
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(util::make_error("no answer"));
    }

    test::TempHome home;
    ManualExecutor commands, tasks;
    std::shared_ptr<app::dispatcher::ManagedValues> managed;
    std::shared_ptr<platform::fake::FakeSecretStore> secrets;
    Dispatcher dispatcher;
};

TEST(DispatcherCommands, NamesAreMatchedExactly) {
    Fixture f;
    for (const char* name : {"Get_app_settings", "get_app_settings ", " get_app_settings", "", "GET_DB_HEALTH",
                             "plugin:event|listen"}) {
        bool responded = false;
        EXPECT_FALSE(f.dispatcher.handle(name, Value::object(), [&](Answer) { responded = true; })) << name;
        EXPECT_TRUE(f.commands.queue.empty());
        EXPECT_FALSE(responded);
    }
}

TEST(DispatcherCommands, SettingsCommandsAnswerCompactJsonOrNull) {
    Fixture f;
    auto settings = f.call("get_app_settings");
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(*settings,
              R"({"goal":"Focused work and study","interval_secs":15,"cache_ttl_minutes":15,)"
              R"("tray_show_working_time":true,"tray_time_display":"focus_time","window_width":null,)"
              R"("window_height":null,"daily_focus_goal_minutes":240,"store_screenshots":true,)"
              R"("report_language":"auto","include_focus_rate":false})");

    auto saved = f.call("save_app_settings", R"({"payload":{"goal":"  Thesis  ","interval_secs":2}})");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, "null");
    EXPECT_EQ(f.managed->user_goal->get(), "Thesis");
    EXPECT_EQ(f.managed->screenshot_interval_secs->get(), 5u);
    EXPECT_EQ(util::json::parse(*f.call("get_app_settings")).value()["goal"], "Thesis");

    auto ai = f.call("save_ai_settings",
                     R"({"payload":{"mode":"self","provider":"openai","self_api_key":"sk-1","self_models":{"openai":"gpt-4o"}}})");
    ASSERT_TRUE(ai.ok()) << ai.error();
    EXPECT_EQ(*ai, "null");
    EXPECT_EQ(f.managed->ai_settings->get()->provider, "openai");
    EXPECT_EQ(f.secrets->item(), "sk-1");
    auto loaded = util::json::parse(*f.call("get_ai_settings")).value();
    EXPECT_EQ(loaded["self_api_key"], "sk-1");
    EXPECT_EQ(loaded["self_models"]["openai"], "gpt-4o");
}

TEST(DispatcherCommands, HandlerErrorsAndBadArgumentsRejectWithoutChangingAnything) {
    Fixture f;
    // A save that cannot write its file is rejected with the writer's text.
    std::filesystem::create_directory(f.home / ".tarnwick_app_settings.json");
    auto saved = f.call("save_app_settings", R"({"payload":{"goal":"New","interval_secs":30}})");
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(f.managed->user_goal->get(), "Focused work and study");

    auto bad = f.call("save_app_settings", R"({"payload":{"goal":"New"}})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid args `payload` for command `save_app_settings`: missing field `interval_secs`");
    EXPECT_EQ(f.managed->screenshot_interval_secs->get(), 15u);
}

TEST(DispatcherCommands, StoreCommandsAnswerFromTheDataStore) {
    Fixture f;
    storage::db_health::reset_session_state();
    EXPECT_EQ(f.call("get_db_health").value_or("?"), R"({"repaired_this_session":false,"corrupted_backup_path":null})");

    EXPECT_EQ(f.call("get_capture_logs", R"({"limit":null})").value_or("?"),
              R"({"logs":[],"summary":{"total":0,"success":0,"error":0,"total_estimated_tokens":0,)"
              R"("total_estimated_cost_usd":0.0}})");
    std::filesystem::create_directories(f.home / ".tarnwick");
    for (int i = 0; i < 3; ++i) {
        storage::capture_log::CaptureLogEntry e;
        e.timestamp = "2026-03-0" + std::to_string(i + 1) + "T10:00:00+00:00";
        e.status = "success";
        storage::capture_log::append_capture_log(e);
    }
    auto logs = util::json::parse(f.call("get_capture_logs", R"({"limit":2})").value_or("{}")).value();
    ASSERT_EQ(logs["logs"].size(), 2u);
    EXPECT_EQ(logs["logs"][0]["timestamp"], "2026-03-03T10:00:00+00:00");
    EXPECT_EQ(logs["summary"]["success"], 2);
}

TEST(DispatcherCommands, ReportCommandsAnswerRecordsNullOrTheirErrorText) {
    Fixture f;
    test::StandInTools tools;  // the saved PDF is revealed with "open"
    tools.add("open");
    storage::db_health::reset_session_state();
    std::filesystem::create_directories(f.home / ".tarnwick");
    EXPECT_EQ(f.call("list_reports").value_or("?"), "[]");
    storage::report_repo::NewReport r;
    r.report_type = "daily";
    r.period_start = r.period_end = "2026-03-09";
    r.markdown = "# Day";
    r.created_at = "2026-03-10T08:00:00+01:00";
    const auto stored = report_commands::store_report(r);
    ASSERT_TRUE(stored.ok()) << stored.error();
    const std::string record = util::json::dump_compact(report_commands::to_json(*stored));
    EXPECT_EQ(f.call("list_reports").value_or("?"), "[" + record + "]");
    EXPECT_EQ(f.call("get_report", fmt::format(R"({{"reportId":{}}})", stored->id)).value_or("?"), record);
    EXPECT_EQ(f.call("get_report", R"({"reportId":-1})").error(), "Report not found");
    EXPECT_EQ(f.call("delete_report", fmt::format(R"({{"reportId":{}}})", stored->id)).value_or("?"), "null");
    EXPECT_EQ(f.call("list_reports").value_or("?"), "[]");
    EXPECT_EQ(f.call("open_share_url", R"({"url":"ftp://x"})").error(), "Invalid URL");
    EXPECT_EQ(f.call("save_report_pdf", R"({"fileName":"r.pdf","base64Data":"JVBERi0"})").error(),
              "Invalid PDF data: Invalid padding");
    EXPECT_EQ(f.call("save_report_pdf", R"({"fileName":"r","base64Data":"JVBERi0x"})").value_or("?"),
              util::json::dump_compact(Value((f.home / "r.pdf").string())));  // no Downloads setting: the home folder
    EXPECT_EQ(f.call("share_report", R"({"reportId":-1})").error(), "Report not found");
    EXPECT_EQ(f.call("get_report", R"({"reportId":"1"})").error(),
              "invalid args `reportId` for command `get_report`: invalid type: string \"1\", expected i64");
}

TEST(DispatcherCommands, CommandsOfAbsentSubsystemsSayNotAvailableYet) {
    // A table of its own, so that the test stays valid as subsystems join.
    std::vector<app::dispatcher::Entry> table;
    table.push_back({"absent_command", app::dispatcher::Mode::Sync, {{"flag", app::dispatcher::Kind::Bool}},
                     app::dispatcher::not_available("absent_command")});
    Fixture f(std::move(table));
    auto status = f.call("absent_command", R"({"flag":true})");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "not available yet: absent_command");
    // Decoding still comes first.
    auto bad = f.call("absent_command");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(),
              "invalid args `flag` for command `absent_command`: command absent_command missing required key flag");
}

TEST(DispatcherCommands, AsyncCommandsDecodeInsideTheirTask) {
    Fixture f;
    std::optional<Answer> answer;
    ASSERT_TRUE(f.dispatcher.handle("generate_daily_report", Value::object(), [&](Answer a) { answer = a; }));
    EXPECT_TRUE(f.commands.queue.empty());
    ASSERT_EQ(f.tasks.queue.size(), 1u);
    EXPECT_FALSE(answer.has_value()) << "handled at once, answered by the task";
    f.tasks.run_all();
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(),
              "invalid args `day` for command `generate_daily_report`: command generate_daily_report missing required "
              "key day");
}

TEST(DispatcherCommands, SyncCommandsGoToTheCommandExecutorAndNeverRunTheHandlerOnBadArgs) {
    int runs = 0;
    std::vector<app::dispatcher::Entry> table = {
        {"count", app::dispatcher::Mode::Sync, {{"n", app::dispatcher::Kind::U64}},
         [&](const app::dispatcher::Args& a, const app::dispatcher::Context&) -> Answer {
             ++runs;
             return std::to_string(a.u64("n"));
         }},
        {"throws", app::dispatcher::Mode::Sync, {},
         [](const app::dispatcher::Args&, const app::dispatcher::Context&) -> Answer {
             throw std::runtime_error("disk on fire");
         }},
    };
    Fixture f(table);
    std::optional<Answer> answer;
    ASSERT_TRUE(f.dispatcher.handle("count", util::json::parse(R"({"n":-1})").value(), [&](Answer a) { answer = a; }));
    EXPECT_TRUE(f.tasks.queue.empty());
    EXPECT_FALSE(answer.has_value());
    f.commands.run_all();
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(f.call("count", R"({"n":7})").value_or("?"), "7");
    EXPECT_EQ(runs, 1);
    auto thrown = f.call("throws");
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), "disk on fire");
}

TEST(CommandThread, RunsWorkOneAtATimeInOrderOffTheCallingThread) {
    app::dispatcher::CommandThread thread;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    std::promise<void> done;
    constexpr int kItems = 50;
    for (int i = 0; i < kItems; ++i) {
        thread.post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            if (std::this_thread::get_id() == caller) on_caller = true;
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            std::this_thread::yield();
            running.fetch_sub(1);
            if (i == kItems - 1) done.set_value();
        });
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_caller);
    std::vector<int> expected(kItems);
    for (int i = 0; i < kItems; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(CommandThread, StopLetsTheRunningItemFinishAndDropsTheRest) {
    app::dispatcher::CommandThread thread;
    std::promise<void> started;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    std::atomic<bool> first_finished{false}, second_ran{false};
    thread.post([&] {
        started.set_value();
        release_future.wait();
        first_finished = true;
    });
    thread.post([&] { second_ran = true; });
    started.get_future().wait();
    thread.request_stop();
    release.set_value();
    thread.stop();
    EXPECT_TRUE(first_finished);
    EXPECT_FALSE(second_ran);
    thread.post([&] { second_ran = true; });  // refused after stop
    EXPECT_FALSE(second_ran);
}

// --- the two command lanes ---

// A call whose answer can be waited for from the test's thread.
struct Pending {
    std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    Dispatcher::Respond respond() {
        return [p = promise](Answer a) { p->set_value(std::move(a)); };
    }
    bool answered(std::chrono::seconds within = std::chrono::seconds(0)) {
        return future.wait_for(within) == std::future_status::ready;
    }
};

constexpr auto kAnswerWithin = std::chrono::seconds(30);

TEST(CommandLanes, ANoDbCommandIsNotHeldBehindADatabaseCommandAndEachLaneKeepsItsOrder) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex m;
    std::vector<std::string> ran;
    auto recording = [&](std::string name, bool blocks) -> app::dispatcher::Handler {
        return [&, name, blocks](const app::dispatcher::Args&, const app::dispatcher::Context&) -> Answer {
            if (blocks) released.wait();
            std::lock_guard lock(m);
            ran.push_back(name);
            return std::string("\"" + name + "\"");
        };
    };
    using app::dispatcher::Mode;
    std::vector<app::dispatcher::Entry> table = {
        {"db_slow", Mode::Sync, {}, recording("db_slow", true)},
        {"db_a", Mode::Sync, {}, recording("db_a", false)},
        {"db_b", Mode::Sync, {}, recording("db_b", false)},
        {"quick_a", Mode::Sync, {}, recording("quick_a", false), Lane::NoDb},
        {"quick_b", Mode::Sync, {}, recording("quick_b", false), Lane::NoDb},
        {"quick_c", Mode::Sync, {}, recording("quick_c", false), Lane::NoDb},
    };
    app::dispatcher::CommandLanes lanes;
    app::dispatcher::TaskRunner tasks;
    Dispatcher dispatcher(std::move(table), app::dispatcher::Context{}, lanes, tasks);
    // Releases the slow command when the test ends, however it ends (before the lanes stop).
    struct Releaser {
        std::promise<void>& promise;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Releaser() { (*this)(); }
    } release_slow{release};
    std::map<std::string, Pending> calls;
    for (const char* name : {"db_slow", "quick_a", "db_a", "quick_b", "db_b", "quick_c"}) {
        ASSERT_TRUE(dispatcher.handle(name, Value::object(), calls[name].respond()));
    }
    for (const char* name : {"quick_a", "quick_b", "quick_c"}) {
        ASSERT_TRUE(calls[name].answered(kAnswerWithin)) << name << " waits behind the database lane";
        EXPECT_EQ(calls[name].future.get().value_or("?"), fmt::format("\"{}\"", name));
    }
    for (const char* name : {"db_slow", "db_a", "db_b"}) EXPECT_FALSE(calls[name].answered()) << name;
    release_slow();
    for (const char* name : {"db_slow", "db_a", "db_b"}) ASSERT_TRUE(calls[name].answered(kAnswerWithin)) << name;
    lanes.stop();
    EXPECT_EQ(ran, (std::vector<std::string>{"quick_a", "quick_b", "quick_c", "db_slow", "db_a", "db_b"}));
}

// The program's command table on its lanes, with fake secrets and screen access.
struct LaneDispatcher {
    app::dispatcher::CommandLanes lanes;
    app::dispatcher::TaskRunner tasks;
    Dispatcher dispatcher{app::dispatcher::command_table(),
                          app::dispatcher::Context{{}, managed_values(), std::make_shared<platform::fake::FakeSecretStore>(),
                                                   &util::time::system_clock(),
                                                   std::make_shared<platform::fake::FakeScreenAccess>()},
                          lanes, tasks};
};

// Opens the start-up gate when the test ends, however it ends.
struct ClosedStartupGate {
    ClosedStartupGate() { storage::db_health::close_startup_gate(); }
    ~ClosedStartupGate() { storage::db_health::open_startup_gate(); }
};

TEST(CommandLanes, EveryNoDbCommandAnswersWhileTheStartupCheckHoldsTheDatabase) {
    test::TempHome home;
    test::StandInTools tools;  // the "open" of folders, links and saved files
    tools.add("open");
    storage::db_health::reset_session_state();
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    // Each command the table keeps off the database lane, with arguments it accepts.
    const std::map<std::string, std::string> cases = {
        {"get_app_settings", "{}"},
        {"save_app_settings", R"({"payload":{"goal":"Thesis","interval_secs":30}})"},
        {"get_ai_settings", "{}"},
        {"save_ai_settings", R"({"payload":{"mode":"self","provider":"openai","self_api_key":"sk-1"}})"},
        {"get_capture_logs", R"({"limit":5})"},
        {"get_tracking_status", "{}"},
        {"get_screen_capture_permission_status", "{}"},
        {"open_screen_recording_settings", "{}"},
        {"get_llm_classification_error_status", "{}"},
        {"get_screen_cache_stats", "{}"},
        {"clear_screen_cache", "{}"},
        {"get_screenshots_dir", "{}"},
        {"open_screenshots_folder", "{}"},
        {"open_screenshot", R"({"path":"/nowhere/shot.png"})"},
        {"get_screenshot_data_url", R"({"path":"/nowhere/shot.png"})"},
        {"open_share_url", R"({"url":"https://share.example/r/1"})"},
        {"save_report_pdf", R"({"fileName":"r","base64Data":"JVBERi0x"})"},
    };
    std::set<std::string> marked;
    for (const auto& e : app::dispatcher::command_table()) {
        if (e.lane != Lane::Database) marked.insert(e.name);
    }
    std::set<std::string> listed;
    for (const auto& [name, args] : cases) listed.insert(name);
    EXPECT_EQ(marked, listed) << "each command off the database lane has its case here";

    LaneDispatcher live;
    Dispatcher& dispatcher = live.dispatcher;
    Pending dashboard, health;
    {
        ClosedStartupGate gate;
        ASSERT_TRUE(dispatcher.handle("get_dashboard_data", util::json::parse(R"({"period":"daily"})").value(),
                                      dashboard.respond()));
        ASSERT_TRUE(dispatcher.handle("get_db_health", Value::object(), health.respond()));
        for (const auto& [name, args] : cases) {
            Pending call;
            ASSERT_TRUE(dispatcher.handle(name, util::json::parse(args).value(), call.respond()));
            ASSERT_TRUE(call.answered(kAnswerWithin)) << name << " waits for the database";
        }
        // The database lane waits for the check: the dashboard at the gate,
        // the health answer (the check's outcome) behind it.
        EXPECT_FALSE(dashboard.answered());
        EXPECT_FALSE(health.answered());
    }
    ASSERT_TRUE(dashboard.answered(kAnswerWithin));
    EXPECT_TRUE(dashboard.future.get().ok());
    ASSERT_TRUE(health.answered(kAnswerWithin));
    EXPECT_EQ(health.future.get().value_or("?"), R"({"repaired_this_session":false,"corrupted_backup_path":null})");
    live.lanes.stop();
    storage::db_health::release_idle_connection();
}

// While another program keeps changing the capture log, each capture-log
// call waits up to its time budget, then answers the last answer. The quick
// commands answer meanwhile, also behind five queued capture-log calls, and
// those five wait side by side rather than one after another.
TEST(CommandLanes, QuickCommandsAnswerWhileCaptureLogCallsWaitAndTheseWaitSideBySide) {
    test::TempHome home;
    namespace caplog = storage::capture_log;
    constexpr auto kBudget = std::chrono::seconds(1);
    caplog::set_read_pacing_for_tests({.budget = kBudget});
    struct PacingBack {
        ~PacingBack() { caplog::set_read_pacing_for_tests({}); }
    } pacing_back;
    const auto log = home / ".tarnwick" / "capture_logs.jsonl";
    for (int i = 0; i < 40; ++i) {
        caplog::CaptureLogEntry e;
        e.timestamp = fmt::format("2024-05-01T10:{:02}:00+02:00", i);
        e.status = "success";
        e.app = "Editor";
        caplog::append_capture_log(log, e);
    }

    LaneDispatcher live;
    Dispatcher& dispatcher = live.dispatcher;
    auto capture_logs = [&](Pending& call) {
        ASSERT_TRUE(dispatcher.handle("get_capture_logs", util::json::parse(R"({"limit":5})").value(), call.respond()));
    };
    Pending earlier;
    capture_logs(earlier);
    ASSERT_TRUE(earlier.answered(kAnswerWithin));
    const Answer earlier_answer = earlier.future.get();
    ASSERT_TRUE(earlier_answer.ok()) << earlier_answer.error();

    // Another program rewrites the log in place (the first line's year,
    // 2023 or 2024), so that the next call reads the file rather than answer
    // from what it kept, then before every read a call makes: no read ever
    // holds still. (A clock tick apart, so that the file's times tell.)
    const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::pwrite(fd, "3", 1, 17), 1);
    std::atomic<int> changes{0};
    caplog::set_before_read_for_tests([&](std::uint64_t, std::size_t) {
        EXPECT_EQ(::pwrite(fd, changes++ % 2 == 0 ? "4" : "3", 1, 17), 1);
    });
    struct Restore {
        int fd;
        ~Restore() {
            caplog::set_before_read_for_tests(nullptr);
            ::close(fd);
        }
    } restore{fd};

    auto expect_quick_commands_answer_while = [&](const std::vector<Pending*>& waiting, const char* when) {
        for (const char* quick : {"get_tracking_status", "get_app_settings", "get_screen_cache_stats"}) {
            Pending call;
            ASSERT_TRUE(dispatcher.handle(quick, Value::object(), call.respond()));
            ASSERT_TRUE(call.answered(kAnswerWithin)) << quick;
            EXPECT_TRUE(call.future.get().ok()) << quick;
            for (Pending* w : waiting) {
                EXPECT_FALSE(w->answered()) << quick << " answered only after a capture-log call, " << when;
            }
        }
    };
    Pending first;
    capture_logs(first);
    expect_quick_commands_answer_while({&first}, "with one call waiting");
    ASSERT_TRUE(first.answered(kAnswerWithin));
    EXPECT_EQ(first.future.get().value_or("failed"), earlier_answer.value());

    std::vector<Pending> five(5);
    const auto posted = std::chrono::steady_clock::now();
    for (auto& call : five) capture_logs(call);
    expect_quick_commands_answer_while({&five[0], &five[1], &five[2], &five[3], &five[4]}, "behind five queued calls");
    for (auto& call : five) ASSERT_TRUE(call.answered(kAnswerWithin));
    // One after another they would take five budgets.
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 3 * kBudget) << "the calls waited one after another";
    for (auto& call : five) EXPECT_EQ(call.future.get().value_or("failed"), earlier_answer.value());
    EXPECT_GT(changes.load(), 6);
    live.lanes.stop();
}

}  // namespace

namespace {

TEST(DispatcherCommands, PermissionAndAiFailureStatusCommands) {
    Fixture f;
    auto access = std::make_shared<platform::fake::FakeScreenAccess>();
    f.managed->permission_notifier = std::make_shared<permissions::ScreenCapturePermissionNotifier>(access);
    f.managed->permission_notifier->denied = true;
    EXPECT_EQ(f.call("get_screen_capture_permission_status").value(),
              R"({"granted":true,"message":"","settingsError":false,"transientError":false})");
    EXPECT_FALSE(f.managed->permission_notifier->denied);
    f.managed->tray_state.capture_settings_error->store(true);
    EXPECT_EQ(f.call("get_screen_capture_permission_status").value(),
              util::json::dump_compact(
                  permissions::to_json(permissions::ScreenCapturePermissionStatus::settings_error_status())));

    EXPECT_EQ(f.call("get_llm_classification_error_status").value(),
              R"({"failed":false,"message":"","transientError":false})");
    f.managed->llm_notifier->failed = true;
    f.managed->llm_notifier->transient = true;
    EXPECT_EQ(f.call("get_llm_classification_error_status").value(),
              R"({"failed":true,"message":")" + std::string(llm_classification::kTransientFailureText) +
                  R"(","transientError":true})");
}

TEST(DispatcherCommands, OpenScreenRecordingSettingsAnswersTheFailureText) {
    Fixture f;
    test::StandInTools tools;
    tools.add("open", "exit 1");
    auto answer = f.call("open_screen_recording_settings");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Could not open Screen Recording settings");
    tools.add("open", "exit 0");
    EXPECT_EQ(f.call("open_screen_recording_settings").value(), "null");
}

}  // namespace
