// The page bridge's program side on the fake shell: who may call, the
// framework commands, events to listeners, the plug-ins and UI-thread work.
#include <gtest/gtest.h>

#include <thread>

#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/test_support.hpp"

namespace {

using platform::desktop::AppHandle;
using platform::desktop::Link;
using app::desktop::PageRouter;
using app::dispatcher::Answer;
using platform::fake::FakeShell;
using util::json::Value;

Value json(const char* text) { return util::json::parse(text).value(); }

class InlineExecutor final : public app::dispatcher::Executor {
public:
    void post(std::function<void()> work) override { work(); }
};

class FakeUpdater final : public app::desktop::Updater {
public:
    util::Result<std::optional<util::json::Ordered>> check(std::chrono::milliseconds t) override {
        timeout = t;
        util::json::Ordered offered;
        offered["version"] = "0.1.8";
        offered["body"] = "- Faster";
        return std::optional<util::json::Ordered>(offered);
    }
    util::Status download_and_install(std::function<void(const util::json::Ordered&)> progress) override {
        progress(util::json::Ordered{{"event", "Started"}, {"data", {{"contentLength", 10}}}});
        progress(util::json::Ordered{{"event", "Progress"}, {"data", {{"chunkLength", 10}}}});
        return util::make_error("signature does not verify");
    }
    std::chrono::milliseconds timeout{0};
};

struct Bridge {
    explicit Bridge(std::shared_ptr<app::desktop::Updater> updater = nullptr)
        : link(std::make_shared<Link>()),
          dispatcher(table(), app::dispatcher::Context{AppHandle(link), nullptr, nullptr}, inline_exec, inline_exec),
          router(link, dispatcher, std::move(updater), [](std::function<void()> w) { w(); }) {
        shell.add_window("main");
        shell.add_window("other");
        shell.set_call_handler([this](platform::PageCall c) { router.handle(std::move(c)); });
        shell.set_page_load_handler([this](const std::string& w) { link->forget_window(w); });
        link->attach(&shell);
    }
    ~Bridge() { link->detach(); }

    static std::vector<app::dispatcher::Entry> table() {
        return {{"echo", app::dispatcher::Mode::Sync, {{"text", app::dispatcher::Kind::Text}},
                 [](const app::dispatcher::Args& a, const app::dispatcher::Context&) -> Answer {
                     return util::json::dump_compact(Value(a.text("text")));
                 }},
                {"fail", app::dispatcher::Mode::Sync, {},
                 [](const app::dispatcher::Args&, const app::dispatcher::Context&) -> Answer {
                     return util::make_error("it failed");
                 }}};
    }

    FakeShell shell;
    InlineExecutor inline_exec;
    std::shared_ptr<Link> link;
    app::dispatcher::Dispatcher dispatcher;
    PageRouter router;
};

TEST(PageBridge, ProgramCommandsAnswerWithTheirResultOrErrorText) {
    Bridge b;
    auto ok = b.shell.call("main", "echo", json(R"({"text":"hi"})"));
    EXPECT_EQ(ok->ok(), "\"hi\"");
    auto err = b.shell.call("main", "fail");
    EXPECT_EQ(err->err(), "it failed");
    auto unknown = b.shell.call("main", "Echo");
    EXPECT_EQ(unknown->err(), "unknown command: Echo");
}

TEST(PageBridge, RefusesCallsNotFromTheMainWindowShowingTheEmbeddedPage) {
    Bridge b;
    EXPECT_EQ(b.shell.call("other", "echo", json(R"({"text":"hi"})"))->err(), "command echo not allowed");
    EXPECT_EQ(b.shell.call("main", "echo", json(R"({"text":"hi"})"), /*embedded=*/false)->err(),
              "command echo not allowed");
    EXPECT_EQ(b.shell.call("other", "plugin:event|listen", json(R"({"event":"x","handler":1})"))->err(),
              "command plugin:event|listen not allowed");
}

TEST(PageBridge, RefusesFrameworkCommandsThePageDoesNotUse) {
    Bridge b;
    for (const char* cmd : {"plugin:window|set_size", "plugin:window|close", "plugin:process|exit",
                            "plugin:updater|install", "plugin:event|emit", "plugin:shell|open", "plugin:"}) {
        EXPECT_EQ(b.shell.call("main", cmd)->err(), std::string("command ") + cmd + " not allowed");
    }
    EXPECT_TRUE(b.shell.fake_window("main")->calls().empty());
}

TEST(PageBridge, EventsReachEveryListenerOfTheirNameUntilUnlistened) {
    Bridge b;
    const AppHandle app(b.link);
    EXPECT_EQ(b.shell.call("main", "plugin:event|listen", json(R"({"event":"tracking-status-changed","handler":3})"))->ok(),
              "3");
    EXPECT_EQ(b.shell.call("main", "plugin:event|listen", json(R"({"event":"tracking-status-changed","handler":4})"))->ok(),
              "4");
    b.shell.call("main", "plugin:event|listen", json(R"({"event":"other","handler":5})"));

    app.emit("tracking-status-changed", util::json::Ordered{{"is_tracking", true}});
    auto delivered = b.shell.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].window, "main");
    EXPECT_EQ(delivered[0].event, "tracking-status-changed");
    EXPECT_EQ(delivered[0].handlers, (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(delivered[0].payload, R"({"is_tracking":true})");

    EXPECT_EQ(b.shell.call("main", "plugin:event|unlisten", json(R"({"event":"tracking-status-changed","eventId":3})"))->ok(),
              "null");
    app.emit_json("tracking-status-changed", "false");
    ASSERT_EQ(b.shell.delivered().size(), 2u);
    EXPECT_EQ(b.shell.delivered()[1].handlers, (std::vector<std::uint64_t>{4}));

    app.emit_json("nobody-listens", "1");
    EXPECT_EQ(b.shell.delivered().size(), 2u);

    // A new document drops the window's listeners.
    b.shell.load_page("main");
    app.emit_json("tracking-status-changed", "true");
    app.emit_json("other", "true");
    EXPECT_EQ(b.shell.delivered().size(), 2u);
}

TEST(PageBridge, ListenArgumentsAreChecked) {
    Bridge b;
    EXPECT_EQ(b.shell.call("main", "plugin:event|listen", json(R"({"event":"x"})"))->err(),
              "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing required "
              "key handler");
    EXPECT_EQ(b.shell.call("main", "plugin:event|listen", json(R"({"event":"x","handler":-1})"))->err(),
              "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `-1`, expected u64");
}

TEST(PageBridge, StartDraggingMovesTheCallersWindow) {
    Bridge b;
    EXPECT_EQ(b.shell.call("main", "plugin:window|start_dragging")->ok(), "null");
    EXPECT_EQ(b.shell.fake_window("main")->calls(), (std::vector<std::string>{"start_dragging"}));
    b.shell.fake_window("main")->fail("start_dragging");
    EXPECT_EQ(b.shell.call("main", "plugin:window|start_dragging")->err(), "start_dragging failed");
}

TEST(PageBridge, UpdaterCommandsWithoutAnUpdaterAreNotAvailableYet) {
    Bridge b;
    EXPECT_EQ(b.shell.call("main", "plugin:updater|check", json(R"({"timeout":60000})"))->err(),
              "not available yet: plugin:updater|check");
    EXPECT_EQ(b.shell.call("main", "plugin:updater|download_and_install")->err(),
              "not available yet: plugin:updater|download_and_install");
}

TEST(PageBridge, UpdaterCommandsRunThePluginAndStreamProgressToTheChannel) {
    auto updater = std::make_shared<FakeUpdater>();
    Bridge b(updater);
    EXPECT_EQ(b.shell.call("main", "plugin:updater|check", json(R"({"timeout":1234})"))->ok(),
              R"({"version":"0.1.8","body":"- Faster"})");
    EXPECT_EQ(updater->timeout, std::chrono::milliseconds(1234));

    auto install = b.shell.call("main", "plugin:updater|download_and_install", json(R"({"onEvent":{"__channel__":7}})"));
    EXPECT_EQ(install->err(), "signature does not verify");
    auto messages = b.shell.channel_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].channel.window, "main");
    EXPECT_EQ(messages[0].channel.id, 7u);
    EXPECT_EQ(messages[0].payload, R"({"event":"Started","data":{"contentLength":10}})");
    EXPECT_EQ(messages[1].payload, R"({"event":"Progress","data":{"chunkLength":10}})");
}

TEST(PageBridge, RestartReleasesTheInstanceClaimStartsAnewThenQuitsWithZero) {
    Bridge b;
    std::vector<std::string> steps;
    b.link->set_before_restart([&] { steps.push_back("release"); });
    b.link->set_program_starter([&]() -> util::Status {
        steps.push_back("start");
        return {};
    });
    EXPECT_EQ(b.shell.call("main", "plugin:process|restart")->ok(), "null");
    EXPECT_EQ(steps, (std::vector<std::string>{"release", "start"}));
    EXPECT_EQ(b.shell.quit_code(), 0);
}

TEST(PageBridge, AFailedRestartKeepsTheProgramRunning) {
    Bridge b;
    b.link->set_program_starter([]() -> util::Status { return util::make_error("no executable"); });
    EXPECT_EQ(b.shell.call("main", "plugin:process|restart")->err(), "no executable");
    EXPECT_FALSE(b.shell.quit_code().has_value());
}

TEST(AppHandle, ExitEndsTheLoopWithTheCode) {
    Bridge b;
    AppHandle(b.link).exit(0);
    EXPECT_EQ(b.shell.quit_code(), 0);
}

TEST(AppHandle, UiWorkFromAnotherThreadRunsOnTheUiThreadWhileTheCallerWaits) {
    Bridge b;
    const AppHandle app(b.link);
    std::thread::id ran_on;
    std::atomic<bool> returned{false}, result{false};
    std::thread worker([&] {
        result = app.run_on_ui_thread([&] { ran_on = std::this_thread::get_id(); });
        returned = true;
    });
    ASSERT_TRUE(b.shell.pump_until([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(AppHandle, UiWorkFailsOnceTheLoopHasEndedAndTheHandleIsDetached) {
    Bridge b;
    const AppHandle app(b.link);
    std::atomic<bool> result{true};
    bool ran = false;
    std::thread worker([&] { result = app.run_on_ui_thread([&] { ran = true; }); });
    // The loop ends without running the waiting task.
    while (b.shell.pending() == 0) std::this_thread::yield();
    b.shell.close();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    b.link->detach();
    EXPECT_FALSE(app.run_on_ui_thread([&] { ran = true; }));
    EXPECT_FALSE(ran);
    app.emit_json("tracking-status-changed", "true");  // dropped, no crash
    EXPECT_FALSE(app.with_window("main", [](platform::Window&) {}));
    EXPECT_FALSE(AppHandle().run_on_ui_thread([] {}));
}

}  // namespace
