#pragma once
// Help for the tests of the real desktop shell: a shell with the page bridge
// and a dispatcher behind it, main-loop pumping until a condition holds, and
// a look into the window's web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "platform/shell.hpp"

namespace shell_test {

#define SKIP_WITHOUT_DISPLAY()                                            \
    do {                                                                  \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";      \
    } while (0)

// Runs the default main context until `done` holds; false after `timeout`.
// Every change the tests wait for arrives through this context (page calls,
// answers posted back, window events), so each dispatch is a chance to look.
inline bool pump_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    bool timed_out = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(timeout.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    return done();
}

// The toplevel GTK window with this title, or null.
inline GtkWindow* toplevel(const std::string& title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
        if (t && title == t) found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

inline WebKitWebView* web_view(GtkWindow* window) { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))); }

// Runs an async function body in the page and gives its result as JSON.
inline std::string eval(WebKitWebView* view, const std::string& body) {
    struct Out {
        bool done = false;
        std::string json;
    } out;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* json = jsc_value_to_json(value, 0);
                o->json = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            } else {
                o->json = std::string("error: ") + (error ? error->message : "?");
                g_clear_error(&error);
            }
            o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    return out.json;
}

// Makes the view record, from the start of every document it loads, the
// page's uncaught errors, unhandled rejections and content-security
// violations in `window.__problems` (read with `page_problems`). Takes effect
// from the next load (reload the view after calling it).
inline void record_page_problems(WebKitWebView* view) {
    static constexpr const char* kScript = R"JS(
window.__problems = [];
window.addEventListener('error', (e) => window.__problems.push('error: ' + (e.message || e.type)));
window.addEventListener('unhandledrejection', (e) => window.__problems.push('unhandled rejection: ' + String(e.reason)));
document.addEventListener('securitypolicyviolation', (e) => window.__problems.push('csp: ' + e.violatedDirective + ' ' + e.blockedURI));
)JS";
    WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

inline std::string page_problems(WebKitWebView* view) { return eval(view, "return window.__problems ?? 'not recorded';"); }

// Writes what the view shows as a PNG; false when it could not.
inline bool snapshot_png(WebKitWebView* view, const std::string& path) {
    struct Out {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } out;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    if (!out.surface) return false;
    const bool ok = cairo_surface_write_to_png(out.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(out.surface);
    return ok;
}

// What the page reported to the test through its "report" command.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> items;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return items.size();
    }
    std::string at(std::size_t i) {
        std::lock_guard lock(mutex);
        return items.at(i);
    }
};

// The real shell with the page bridge in front of a dispatcher.
struct LiveShell {
    LiveShell(const platform::ShellConfig& config, std::vector<app::dispatcher::Entry> table,
              std::shared_ptr<app::dispatcher::ManagedValues> managed = nullptr)
        : link(std::make_shared<platform::desktop::Link>()),
          dispatcher(std::move(table), app::dispatcher::Context{platform::desktop::AppHandle(link), std::move(managed), nullptr},
                     lanes, tasks),
          router(link, dispatcher, nullptr, [this](std::function<void()> w) { tasks.post(std::move(w)); }) {
        auto created = platform::create_shell(config);
        if (!created) throw std::runtime_error(created.error());
        shell = std::move(created).value();
        shell->set_call_handler([this](platform::PageCall call) {
            {
                std::lock_guard lock(calls_mutex);
                calls.push_back(call.command);
            }
            router.handle(std::move(call));
        });
        shell->set_page_load_handler([this](const std::string& w) { link->forget_window(w); });
        link->attach(shell.get());
    }

    ~LiveShell() {
        link->detach();
        lanes.stop();
        shell.reset();
    }

    platform::desktop::AppHandle handle() const { return platform::desktop::AppHandle(link); }

    std::size_t calls_of(const std::string& command) {
        std::lock_guard lock(calls_mutex);
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), command));
    }

    std::shared_ptr<platform::desktop::Link> link;
    app::dispatcher::CommandLanes lanes;
    app::dispatcher::TaskRunner tasks;
    app::dispatcher::Dispatcher dispatcher;
    app::desktop::PageRouter router;
    std::unique_ptr<platform::Shell> shell;
    std::mutex calls_mutex;
    std::vector<std::string> calls;
};

}  // namespace shell_test
