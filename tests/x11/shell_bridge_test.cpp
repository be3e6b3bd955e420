// A page served from the shell's page files talks to the program through the
// injected bridge: commands with results and rejections, events to its
// listeners, and refused framework commands.
#include "shell_support.hpp"
#include "support/fake_http_server.hpp"

namespace {

using app::dispatcher::Answer;
using app::dispatcher::Args;
using app::dispatcher::Context;
using app::dispatcher::Kind;
using app::dispatcher::Mode;
using shell_test::LiveShell;
using shell_test::pump_until;

constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/bridge-test.js"></script>
</head><body></body></html>)";

// Runs once the page loads and reports what it saw.
constexpr std::string_view kScript = R"JS(
const b = window.__PELLMARSH__;
const r = { label: b.windowLabel, inlineRan: !!window.inlineRan };
const failure = async (p) => { try { await p; return 'resolved'; } catch (e) { return typeof e === 'string' ? e : 'not a string: ' + e; } };
r.echo = await b.invoke('echo', { text: 'héllo "quoted"' });
r.nothing = await b.invoke('nothing');
r.fail = await failure(b.invoke('fail'));
r.badArgs = await failure(b.invoke('echo', { text: 5 }));
r.unknown = await failure(b.invoke('no_such_command'));
r.refused = await failure(b.invoke('plugin:window|set_size', { width: 10, height: 10 }));
r.missingFile = (await fetch('/missing.js')).status;
r.csp = (await fetch('/index.html')).headers.get('content-security-policy');

const first = [];
const second = [];
let gotFirst, gotSecond;
const firstArrived = new Promise((res) => { gotFirst = res; });
const secondArrived = new Promise((res) => { gotSecond = res; });
const unlistenFirst = await b.listen('ping', (e) => { first.push(e.payload.n); gotFirst(); });
await b.invoke('emit_ping', { n: 1 });
await firstArrived;
await unlistenFirst();
await b.listen('ping', (e) => { second.push(e.payload.n); gotSecond(); });
await b.invoke('emit_ping', { n: 2 });
await secondArrived;
r.first = first;
r.second = second;
await b.invoke('report', { text: JSON.stringify(r) });
)JS";

const platform::PageFile kFiles[] = {
    {"/bridge-test.js", "text/javascript", kScript},
    {"/index.html", "text/html; charset=utf-8", kIndex},
};

std::vector<app::dispatcher::Entry> table(shell_test::Reports& reports) {
    return {
        {"echo", Mode::Sync, {{"text", Kind::Text}},
         [](const Args& a, const Context&) -> Answer { return util::json::dump_compact(util::json::Value(a.text("text"))); }},
        {"nothing", Mode::Sync, {}, [](const Args&, const Context&) -> Answer { return std::string("null"); }},
        {"fail", Mode::Sync, {}, [](const Args&, const Context&) -> Answer { return util::make_error("it failed"); }},
        {"emit_ping", Mode::Async, {{"n", Kind::U64}},
         [](const Args& a, const Context& c) -> Answer {
             c.app.emit("ping", util::json::Ordered{{"n", a.u64("n")}});
             return std::string("null");
         }},
        {"report", Mode::Sync, {{"text", Kind::Text}},
         [&reports](const Args& a, const Context&) -> Answer {
             std::lock_guard lock(reports.mutex);
             reports.items.push_back(a.text("text"));
             return std::string("null");
         }},
    };
}

platform::ShellConfig config(bool visible = false) {
    platform::ShellConfig s;
    s.app_name = "Pellmarsh";
    s.files = kFiles;
    s.content_security_policy = "default-src 'self'; script-src 'self'; style-src 'self'";
    s.windows.push_back({"main", "bridge test window", "/index.html", 640, 480, visible, true});
    return s;
}

TEST(ShellBridge, TheEmbeddedPageCallsCommandsAndHearsEventsUntilItUnlistens) {
    SKIP_WITHOUT_DISPLAY();
    shell_test::Reports reports;
    LiveShell live(config(), table(reports));
    ASSERT_TRUE(pump_until([&] { return reports.count() == 1; })) << "the page never reported";

    auto r = util::json::parse(reports.at(0)).value();
    EXPECT_EQ(r["label"], "main");
    EXPECT_EQ(r["inlineRan"], false) << "the policy blocks inline scripts without a hash";
    EXPECT_EQ(r["echo"], "héllo \"quoted\"");
    EXPECT_TRUE(r["nothing"].is_null());
    EXPECT_EQ(r["fail"], "it failed");
    EXPECT_EQ(r["badArgs"], "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(r["unknown"], "unknown command: no_such_command");
    EXPECT_EQ(r["refused"], "command plugin:window|set_size not allowed");
    EXPECT_EQ(r["missingFile"], 404);
    EXPECT_EQ(r["csp"], "default-src 'self'; script-src 'self'; style-src 'self'");
    EXPECT_EQ(r["first"], util::json::Value::array({1})) << "the first listener heard only the event before its unlisten";
    EXPECT_EQ(r["second"], util::json::Value::array({2}));

    // The window stayed hidden all along.
    GtkWindow* window = shell_test::toplevel("bridge test window");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

// Messages reach the program as text through the page's message channel; the
// reader sees all of it and holds it to its limits, and a refused message
// costs only its own call.
TEST(ShellBridge, MessagesAreReadWholeAndWithTheReadersLimits) {
    SKIP_WITHOUT_DISPLAY();
    shell_test::Reports reports;
    LiveShell live(config(), table(reports));
    ASSERT_TRUE(pump_until([&] { return reports.count() == 1; })) << "the page never reported";
    GtkWindow* window = shell_test::toplevel("bridge test window");
    ASSERT_NE(window, nullptr);
    const std::string answers = shell_test::eval(shell_test::web_view(window), R"JS(
const post = (text) => window.webkit.messageHandlers.pellmarsh.postMessage(text);
const nested = (n) => '{"cmd":"echo","args":{"text":"deep","x":' + '['.repeat(n) + ']'.repeat(n) + '}}';
return {
  atLimit: await post(nested(126)),
  past: await post(nested(127)),
  far: await post(nested(70000)),
  afterNul: await post('{"cmd":"echo","args":{"text":"a"}}\u0000{"cmd":"echo","args":{"text":"b"}}'),
  hugeSkipped: await post('{"cmd":"echo","zz":1e400,"args":{"text":"c","zz":-1e400}}'),
  hugeRead: await post('{"cmd":"echo","args":{"text":1e400}}'),
  still: await window.__PELLMARSH__.invoke('echo', { text: 'alive' }),
};)JS");
    auto r = util::json::parse(answers);
    ASSERT_TRUE(r.ok()) << answers;
    EXPECT_EQ(util::json::dump_compact((*r)["atLimit"]), R"({"ok":"deep"})");
    EXPECT_EQ(util::json::dump_compact((*r)["past"]),
              R"({"err":"malformed call: parse error at line 1, column 167: nesting deeper than 128 levels"})");
    EXPECT_EQ(util::json::dump_compact((*r)["far"]),
              R"({"err":"malformed call: parse error at line 1, column 167: nesting deeper than 128 levels"})");
    EXPECT_EQ(util::json::dump_compact((*r)["afterNul"]),
              R"({"err":"malformed call: parse error at line 1, column 35: syntax error while parsing value - )"
              R"(unexpected NUL byte; expected end of input"})");
    EXPECT_EQ(util::json::dump_compact((*r)["hugeSkipped"]), R"({"ok":"c"})");
    EXPECT_EQ(util::json::dump_compact((*r)["hugeRead"]),
              R"({"err":"invalid args `text` for command `echo`: invalid type: floating point `inf`, expected a string"})");
    EXPECT_EQ((*r)["still"], "alive");
}

// A build that takes the page from the development server: the window loads
// it from that origin, and the page's calls there are the program's own.
TEST(ShellBridge, APageFromTheConfiguredOriginIsTheProgramsOwn) {
    SKIP_WITHOUT_DISPLAY();
    test::FakeHttpServer server;
    server.set_fallback_for("/", test::FakeReply::with_type(200, "text/html; charset=utf-8", std::string(kIndex)));
    server.set_fallback_for("/bridge-test.js", test::FakeReply::with_type(200, "text/javascript", std::string(kScript)));
    shell_test::Reports reports;
    auto s = config();
    s.page_origin = server.url();
    s.windows[0].page = "/";
    LiveShell live(s, table(reports));
    ASSERT_TRUE(pump_until([&] { return reports.count() == 1; })) << "the page never reported";

    auto r = util::json::parse(reports.at(0)).value();
    EXPECT_EQ(r["label"], "main");
    EXPECT_EQ(r["inlineRan"], true) << "the server's page comes without the page files' policy";
    EXPECT_EQ(r["echo"], "héllo \"quoted\"");
    EXPECT_EQ(r["refused"], "command plugin:window|set_size not allowed");
    EXPECT_EQ(r["first"], util::json::Value::array({1}));
    EXPECT_EQ(r["second"], util::json::Value::array({2}));
    GtkWindow* window = shell_test::toplevel("bridge test window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shell_test::eval(shell_test::web_view(window), "return location.href;"), "\"" + server.url() + "/\"");
}

TEST(ShellBridge, CallsFromAnotherWindowAreRefused) {
    SKIP_WITHOUT_DISPLAY();
    shell_test::Reports reports;
    auto s = config();
    s.windows[0].label = "second";  // same page, but not the window "main"
    LiveShell live(s, table(reports));
    GtkWindow* window = shell_test::toplevel("bridge test window");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pump_until([&] { return live.calls_of("echo") == 1; }));
    const std::string answer = shell_test::eval(
        shell_test::web_view(window),
        "try { await window.__PELLMARSH__.invoke('echo', {text: 'x'}); return 'resolved'; } catch (e) { return e; }");
    EXPECT_EQ(answer, R"("command echo not allowed")");
    EXPECT_EQ(reports.count(), 0u);
}

TEST(ShellBridge, NavigationAwayAndNewWindowsAreBlocked) {
    SKIP_WITHOUT_DISPLAY();
    shell_test::Reports reports;
    LiveShell live(config(), table(reports));
    ASSERT_TRUE(pump_until([&] { return reports.count() == 1; }));
    GtkWindow* window = shell_test::toplevel("bridge test window");
    WebKitWebView* view = shell_test::web_view(window);

    std::vector<std::string> started;
    const gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                                           if (e == WEBKIT_LOAD_STARTED) {
                                               static_cast<std::vector<std::string>*>(d)->push_back(webkit_web_view_get_uri(v));
                                           }
                                       }),
                                       &started);
    // Every navigation decision passes this hook just before the shell decides it.
    struct Seen {
        std::vector<std::string> uris;
    } seen;
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
            auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
            if (WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) {
                WebKitNavigationAction* action =
                    webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                static_cast<Seen*>(data)->uris.push_back(
                    webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
            }
            return TRUE;
        },
        &seen, nullptr);
    EXPECT_EQ(shell_test::eval(view, "window.marker = 42; location.href = 'about:blank'; return 1;"),
              "1");
    ASSERT_TRUE(pump_until([&] {
        return std::find(seen.uris.begin(), seen.uris.end(), "about:blank") != seen.uris.end();
    }));
    g_signal_remove_emission_hook(signal, hook);
    EXPECT_EQ(shell_test::eval(view, "return window.marker;"), "42") << "the page was not replaced";
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "pellmarsh://localhost/index.html");

    EXPECT_EQ(shell_test::eval(view, "return window.open('pellmarsh://localhost/index.html') === null;"), "true");
    EXPECT_EQ(shell_test::eval(view, "return await window.__PELLMARSH__.invoke('echo', {text: 'still here'});"),
              R"("still here")");
    EXPECT_EQ(started, std::vector<std::string>{}) << "no load began";
    g_signal_handler_disconnect(view, id);
}

}  // namespace
