// pellmarsh-harness [--home DIR] [--clock-start TIME] [--collect]
//                   [--update-feed URL --update-pubkey KEY --update-target FILE]
//
// A test tool: the program's command dispatcher with the real stores and
// settings (under the home folder given, or $HOME), behind an HTTP endpoint
// on the loopback interface at a port the system picks. It prints one line
// first, "listening http://127.0.0.1:{port} token {token}"; every request
// must carry that token in the header X-Harness-Token.
//
//   POST /invoke   {"cmd": name, "args": {...}}  ->  {"ok": result} or {"err": text}
//   GET  /events   the program's events as server-sent events
//   POST /emit     {"event": name, "payload": value} sends an event as the program does
//   GET  /...      the embedded page files; the page shell loads a bridge
//                  adapter first, so the page runs in any browser
//
// --clock-start TIME (RFC 3339) starts the clock that the command handlers
// read at that instant; it runs on from there at the real pace. Tests use it
// to pin "today" and "now" (TZ sets the local zone).
//
// --collect runs the program's collection loop as well (it needs a display,
// as the program does), with both notifiers holding the harness's handle, so
// that a test reads the events of live captures from GET /events. The loop's
// lines go to standard error.
//
// With --update-feed the updater plug-in reads that feed, checks signatures
// with --update-pubkey (Base64 of a minisign public-key file) and replaces
// --update-target; a restart prints "restart {target}" and ends the harness.
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "app/hooks.hpp"
#include "app/shared_state.hpp"
#include "app/updater.hpp"
#include "bridge_adapter.hpp"
#include "capture/collection_loop.hpp"
#include "headless_shell.hpp"
#include "platform/tool_path.hpp"
#include "settings/ai_settings.hpp"
#include "settings/app_config.hpp"
#include "settings/app_settings.hpp"
#include "storage/db_init.hpp"
#include "util/http.hpp"
#include "util/time.hpp"

namespace {

constexpr std::string_view kAdapterPath = "/__harness/bridge.js";

struct Server;

// One POST /invoke waiting for its answer.
struct PendingRequest {
    SoupServerMessage* msg;
    bool finished = false;
};

class HttpReply final : public platform::CallReply {
public:
    HttpReply(harness::HeadlessShell& shell, std::shared_ptr<PendingRequest> request)
        : shell_(shell), request_(std::move(request)) {}
    void resolve(std::string json) override { answer("{\"ok\":" + json + "}"); }
    void reject(std::string text) override {
        answer("{\"err\":" + util::json::dump_compact(util::json::Value(std::move(text))) + "}");
    }

private:
    void answer(std::string body) {
        if (answered_.exchange(true)) return;
        shell_.post([request = request_, body = std::move(body)] {
            if (request->finished) return;
            soup_server_message_set_status(request->msg, 200, nullptr);
            soup_server_message_set_response(request->msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                             body.size());
            soup_server_message_unpause(request->msg);
        });
    }
    harness::HeadlessShell& shell_;
    std::shared_ptr<PendingRequest> request_;
    std::atomic<bool> answered_{false};
};

struct Server {
    std::string token;
    harness::HeadlessShell& shell;
    app::desktop::PageRouter& router;
    platform::desktop::AppHandle app;
    // An open GET /events. It is paused whenever everything queued is written.
    struct Stream {
        SoupServerMessage* msg;
        std::uint64_t queued = 0;
        std::uint64_t written = 0;
    };
    std::list<Stream> streams;

    static void queue_chunk(Stream& stream, std::string_view chunk) {
        soup_message_body_append(soup_server_message_get_response_body(stream.msg), SOUP_MEMORY_COPY, chunk.data(),
                                 chunk.size());
        ++stream.queued;
    }

    void send(SoupServerMessage* msg, int status, std::string_view type, std::string_view body) {
        soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
        soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
    }

    // Called on the loop for every event the program sends.
    void broadcast(std::string_view event, std::string_view payload) {
        const std::string chunk = fmt::format("event: {}\ndata: {}\n\n", event, payload);
        for (Stream& stream : streams) {
            queue_chunk(stream, chunk);
            soup_server_message_unpause(stream.msg);
        }
    }

    void handle(SoupServerMessage* msg, const std::string& path) {
        const char* given = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Harness-Token");
        if (!given || std::string_view(given).size() != token.size() ||
            sodium_memcmp(given, token.data(), token.size()) != 0) {
            return send(msg, 403, "text/plain", "missing or wrong X-Harness-Token");
        }
        const std::string method = soup_server_message_get_method(msg);
        if (path == "/invoke" || path == "/emit") {
            if (method != "POST") return send(msg, 405, "text/plain", "use POST");
            return path == "/invoke" ? invoke(msg) : emit(msg);
        }
        if (method != "GET" && method != "HEAD") return send(msg, 405, "text/plain", "use GET");
        if (path == "/events") return open_stream(msg);
        if (path == kAdapterPath) return send(msg, 200, "text/javascript; charset=utf-8", harness::bridge_adapter(token));
        serve_page_file(msg, path);
    }

    static util::Result<util::json::Value> body_of(SoupServerMessage* msg) {
        GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto parsed = util::json::parse(std::string_view(text ? text : "", size));
        g_bytes_unref(bytes);
        return parsed;
    }

    void bad_request(SoupServerMessage* msg, const std::string& why) {
        send(msg, 400, "application/json",
             "{\"err\":" + util::json::dump_compact(util::json::Value("bad request: " + why)) + "}");
    }

    void emit(SoupServerMessage* msg) {
        auto parsed = body_of(msg);
        if (!parsed) return bad_request(msg, parsed.error());
        const auto& body = *parsed;
        if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
            return bad_request(msg, "no \"event\" text");
        }
        auto payload = body.find("payload");
        app.emit_json(body["event"].get<std::string>(),
                      payload != body.end() ? util::json::dump_compact(*payload) : std::string("null"));
        send(msg, 200, "application/json", "{\"ok\":null}");
    }

    void invoke(SoupServerMessage* msg) {
        auto parsed = body_of(msg);
        auto bad = [&](const std::string& why) { bad_request(msg, why); };
        if (!parsed) return bad(parsed.error());
        util::json::Value body = std::move(parsed).value();
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) return bad("no \"cmd\" text");
        auto found = body.find("args");
        util::json::Value args = found != body.end() && found->is_object() ? std::move(*found) : util::json::Value::object();

        auto request = std::make_shared<PendingRequest>(PendingRequest{msg});
        g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                  static_cast<std::shared_ptr<PendingRequest>*>(data)->get()->finished = true;
                              }),
                              new std::shared_ptr<PendingRequest>(request),
                              [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingRequest>*>(data); },
                              GConnectFlags(0));
        soup_server_message_pause(msg);
        router.handle(platform::PageCall{std::string(settings::app_config::kMainWindow), true,
                                         body["cmd"].get<std::string>(), std::move(args),
                                         std::make_shared<HttpReply>(shell, request)});
    }

    void open_stream(SoupServerMessage* msg) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_server_message_set_status(msg, 200, nullptr);
        Stream& stream = streams.emplace_back(Stream{msg});
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                             auto& st = *static_cast<Stream*>(data);
                             if (++st.written == st.queued) soup_server_message_pause(m);
                         }),
                         &stream);
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                             static_cast<Server*>(data)->streams.remove_if([m](const Stream& st) { return st.msg == m; });
                         }),
                         this);
        queue_chunk(stream, ": connected\n\n");
    }

    void serve_page_file(SoupServerMessage* msg, const std::string& path) {
        const platform::PageFile* file = platform::find_page_file(settings::app_config::embedded_page_files(), path);
        if (!file) return send(msg, 404, "text/plain", "Not Found");
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(headers, "Content-Security-Policy",
                                     std::string(settings::app_config::embedded_content_security_policy()).c_str());
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        if (file->path != "/index.html") return send(msg, 200, file->mime, file->data);
        // The adapter comes before every script of the page shell.
        std::string html(file->data);
        const std::string tag = fmt::format("<script src=\"{}\"></script>", kAdapterPath);
        const auto head = html.find("<head>");
        html.insert(head == std::string::npos ? 0 : head + 6, tag);
        send(msg, 200, file->mime, html);
    }
};

// Starts at a given instant and runs on with the real monotonic clock.
class StartedClock final : public util::time::Clock {
public:
    explicit StartedClock(util::time::Instant start)
        : start_(start), origin_(util::time::system_clock().monotonic()) {}
    util::time::Instant now() const override {
        return start_ + std::chrono::duration_cast<util::time::Instant::duration>(monotonic() - origin_);
    }
    util::time::Mono monotonic() const override { return util::time::system_clock().monotonic(); }

private:
    util::time::Instant start_;
    util::time::Mono origin_;
};

std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<StartedClock> started_clock;
    std::string feed, pubkey, target;
    bool collect = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--home" && i + 1 < argc) {
            ::setenv("HOME", argv[++i], 1);
        } else if (arg == "--clock-start" && i + 1 < argc) {
            auto start = util::time::parse_rfc3339(argv[++i]);
            if (!start) {
                std::fprintf(stderr, "--clock-start needs an RFC 3339 time, not %s\n", argv[i]);
                return 2;
            }
            started_clock.emplace(start->instant);
        } else if (arg == "--collect") {
            collect = true;
        } else if (arg == "--update-feed" && i + 1 < argc) {
            feed = argv[++i];
        } else if (arg == "--update-pubkey" && i + 1 < argc) {
            pubkey = argv[++i];
        } else if (arg == "--update-target" && i + 1 < argc) {
            target = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: pellmarsh-harness [--home DIR] [--clock-start TIME] [--collect] [--update-feed URL --update-pubkey KEY "
                         "--update-target FILE]\n");
            return 2;
        }
    }
    if (!feed.empty() && target.empty()) {
        std::fprintf(stderr, "--update-feed needs --update-target\n");
        return 2;
    }
    if (sodium_init() < 0) return 1;
    util::http::global_init();
    // The system tools of the capture, found as the program finds them.
    if (collect) platform::prepare_tool_path();

    // The program's own start values, stores and settings. Their diagnostics
    // go to standard error until the first line is out.
    std::fflush(stdout);
    const int saved_stdout = ::dup(1);
    ::dup2(2, 1);
    const settings::AppSettings settings = settings::load_app_settings();
    storage::initialize_database_at_startup();
    app::SharedState shared = app::build_shared_state(settings, settings::load_ai_settings());
    app::install_hooks(shared);
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);

    auto link = std::make_shared<platform::desktop::Link>();
    app::dispatcher::CommandLanes lanes;
    app::dispatcher::TaskRunner tasks;
    app::dispatcher::Context context{platform::desktop::AppHandle(link), app::dispatcher::managed_values(shared),
                                     platform::system_secret_store()};
    if (started_clock) context.clock = &*started_clock;
    app::dispatcher::Dispatcher dispatcher(app::dispatcher::command_table(), std::move(context), lanes, tasks);
    harness::HeadlessShell shell;
    std::shared_ptr<app::desktop::Updater> updater;
    if (!feed.empty()) {
        updater = std::make_shared<app::updater::FeedUpdater>(app::updater::Config{
            .feed_url = feed,
            .pubkey = pubkey,
            .target = target,
            .current_version = std::string(settings::app_config::kVersion),
        });
        link->set_program_starter([target] {
            std::printf("restart %s\n", target.c_str());
            std::fflush(stdout);
            return util::Status();
        });
    }
    app::desktop::PageRouter router(link, dispatcher, updater, [&tasks](std::function<void()> w) { tasks.post(std::move(w)); });
    link->attach(&shell);

    Server server{random_token(), shell, router, platform::desktop::AppHandle(link), {}};
    link->set_observer([&](std::string_view event, std::string_view payload) {
        shell.post([&server, e = std::string(event), p = std::string(payload)] { server.broadcast(e, p); });
    });
    shell.on_channel = [&](const platform::ChannelRef& channel, std::string_view payload) {
        const std::string message = fmt::format("{{\"id\":{},\"message\":{}}}", channel.id, payload);
        shell.post([&server, message] { server.broadcast("__channel__", message); });
    };

    SoupServer* soup = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        soup, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
            static_cast<Server*>(data)->handle(msg, path ? path : "/");
        },
        &server, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::fprintf(stderr, "cannot listen on the loopback interface: %s\n", error ? error->message : "?");
        return 1;
    }
    GSList* uris = soup_server_get_uris(soup);
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    std::printf("listening http://127.0.0.1:%d token %s\n", port, server.token.c_str());
    std::fflush(stdout);

    if (collect) {
        // As the program's set-up step does first: events go out from now on.
        shared.permission_notifier->set_app_handle(platform::desktop::AppHandle(link));
        shared.llm_notifier->set_app_handle(platform::desktop::AppHandle(link));
        // Nobody reads standard output after the first line.
        ::dup2(2, 1);
        capture::start_collection_loop({shared.flags.tracking, shared.tray, shared.goal, shared.ai_settings,
                                        shared.capture_interval_secs, shared.capture_cache_ttl,
                                        shared.store_screenshots, shared.offline_queue, shared.permission_notifier,
                                        shared.llm_notifier, shared.hooks});
    }

    for (int sig : {SIGINT, SIGTERM}) {
        g_unix_signal_add(sig, [](gpointer data) -> gboolean {
            static_cast<harness::HeadlessShell*>(data)->quit(0);
            return G_SOURCE_CONTINUE;
        }, &shell);
    }
    const int code = shell.run();
    link->detach();
    lanes.stop();
    g_object_unref(soup);
    std::fflush(stdout);
    std::_Exit(code);  // background threads are never stopped, as in the program
}
