// The desktop shell on GTK 3 with WebKitGTK: one toplevel window with one web
// view per window config, the page files served under the program's own URI
// scheme, page calls through a script message channel with replies, and a
// task queue onto the GTK main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/linux/shell/appindicator_tray.hpp"
#include "platform/linux/shell/bridge_script.hpp"
#include "platform/linux/shell/ui_queue.hpp"
#include "platform/shell.hpp"

namespace platform {
namespace {

constexpr std::string_view kScheme = "pellmarsh";

bool starts_with_origin(std::string_view uri, std::string_view origin) {
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

// Sets the icon that every window of the process shows.
void set_default_icon(const TrayImage& icon) {
    if (!icon.valid()) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

// What the URI scheme handler serves; lives as long as the web context.
struct PageSource {
    PageFiles files;
    std::string csp;
};

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    const auto& source = *static_cast<const PageSource*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const PageFile* file = nullptr;
    if (uri && starts_with_origin(uri, kPageOrigin)) {
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        char* path = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
        if (path) {
            file = find_page_file(source.files, path);
            g_free(path);
        }
    }
    static constexpr std::string_view kNotFound = "Not Found";
    std::string_view body = file ? file->data : kNotFound;
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, file ? std::string(file->mime).c_str() : "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!source.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", source.csp.c_str());
    // The headers given replace the response's own: the type goes in again,
    // or "nosniff" would refuse the style sheet for having none.
    soup_message_headers_append(headers, "Content-Type", file ? std::string(file->mime).c_str() : "text/plain");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The program sits hidden in the tray most of the day, so its web processes
// are kept lean: no disk or memory cache beyond a document viewer's (the page
// comes from memory), and memory pressure handling that releases caches
// early. The engine's own poll of its memory use (every 30 s) is kept: each
// poll reads the process's whole memory map, which a hidden program should
// not pay for every few seconds. Nothing here changes what the page does.
constexpr guint kWebMemoryLimitMb = 256;

WebKitMemoryPressureSettings* lean_memory_pressure() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.4);
    return pressure;
}

WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* pressure = lean_memory_pressure();
    // The network process reads its settings when it starts: before any context.
    static std::once_flag network_once;
    std::call_once(network_once, [&] { webkit_website_data_manager_set_memory_pressure_settings(pressure); });
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

class GtkShell;

class GtkWindowImpl final : public Window {
public:
    // The window without its page (see load_page).
    GtkWindowImpl(GtkShell& shell, const WindowConfig& config);
    ~GtkWindowImpl() override;

    // Adds the web view and loads the page; once.
    void load_page(WebKitWebContext* context, const std::string& origin);

    const std::string& label() const override { return label_; }
    util::Status show() override;
    util::Status unminimize() override {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    }
    util::Status focus() override {
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }
    util::Status hide() override {
        gtk_widget_hide(window_);
        return {};
    }
    util::Status set_size(std::uint32_t width, std::uint32_t height) override {
        const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(width) / scale),
                          std::max(1, static_cast<int>(height) / scale));
        return {};
    }
    WindowSize size() const override { return {last_width_, last_height_}; }
    bool is_visible() const override { return gtk_widget_get_visible(window_); }
    util::Status start_dragging() override;
    void set_event_handler(std::function<void(const WindowEvent&)> handler) override {
        handler_ = std::move(handler);
    }

    // Null until the page is loaded.
    WebKitWebView* view() const { return view_; }
    bool shows_embedded_page() const {
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri && starts_with_origin(uri, origin_);
    }

private:
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);

    void emit(const WindowEvent& event) {
        if (handler_) handler_(event);
    }

    GtkShell& shell_;
    std::string label_;
    std::string page_;
    std::string origin_;  // where the page comes from (see load_page)
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::function<void(const WindowEvent&)> handler_;
    std::uint32_t last_width_ = 0;
    std::uint32_t last_height_ = 0;
};

// The reply of one page call: answers travel to the UI thread by the queue.
class GtkCallReply final : public CallReply {
public:
    GtkCallReply(std::shared_ptr<UiQueue> queue, GtkShell* shell, std::uint64_t id)
        : queue_(std::move(queue)), shell_(shell), id_(id) {}
    void resolve(std::string json) override { answer("{\"ok\":" + json + "}"); }
    void reject(std::string text) override {
        answer("{\"err\":" + util::json::dump_compact(util::json::Value(std::move(text))) + "}");
    }

private:
    void answer(std::string payload);
    std::shared_ptr<UiQueue> queue_;
    GtkShell* shell_;
    std::uint64_t id_;
    std::atomic<bool> answered_{false};
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(const ShellConfig& config) : queue_(std::make_shared<UiQueue>()), ui_thread_(std::this_thread::get_id()) {
        source_ = new PageSource{config.files, config.content_security_policy};
        static std::once_flag named;
        std::call_once(named, [&] { g_set_application_name(config.app_name.c_str()); });
        set_default_icon(config.window_icon);  // before the windows: each takes it as it is realized
        page_origin_ = config.page_origin;
        for (const auto& w : config.windows) windows_.push_back(std::make_unique<GtkWindowImpl>(*this, w));
        loop_ = g_main_loop_new(nullptr, FALSE);
        if (!config.pages_after_tray) {
            load_pages();
        } else {
            // Starting the web engine holds the UI thread for a good while:
            // the tray's registration, which needs the main loop, goes first.
            const auto limit = static_cast<guint>(std::max<std::int64_t>(0, config.pages_after_tray_limit.count()));
            pages_timer_ = g_timeout_add(limit, &GtkShell::on_pages_timer, this);
        }
    }

    ~GtkShell() override {
        queue_->close();
        if (pages_timer_) g_source_remove(pages_timer_);
        if (pages_idle_) g_source_remove(pages_idle_);
        tray_.reset();
        for (auto& [id, pending] : pending_) release(pending);
        pending_.clear();
        windows_.clear();
        if (context_) g_object_unref(context_);
        if (source_) delete source_;  // never handed to a web context
        g_main_loop_unref(loop_);
    }

    // The web context and every window's page, once.
    void load_pages() {
        if (context_) return;
        if (pages_timer_) {
            g_source_remove(pages_timer_);
            pages_timer_ = 0;
        }
        context_ = new_web_context();
        webkit_web_context_register_uri_scheme(
            context_, std::string(kScheme).c_str(), &serve_page_file, source_,
            [](gpointer p) { delete static_cast<PageSource*>(p); });
        source_ = nullptr;  // the context owns it now
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
        for (auto& w : windows_) w->load_page(context_, page_origin_);
    }

    Window* window(std::string_view label) override {
        for (auto& w : windows_) {
            if (w->label() == label) return w.get();
        }
        return nullptr;
    }

    Tray* tray() override {
        if (!tray_) {
            tray_ = linux_shell::create_appindicator_tray();
            // The pages follow the tray once it is on the bus (an idle, so
            // that the registration's own work finishes first).
            if (pages_timer_) {
                linux_shell::when_registered(*tray_, [this] {
                    if (pages_timer_ && !pages_idle_) {
                        pages_idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::on_tray_registered, this, nullptr);
                    }
                });
            }
        }
        return tray_.get();
    }

    void set_call_handler(std::function<void(PageCall)> handler) override { call_handler_ = std::move(handler); }
    void set_page_load_handler(std::function<void(const std::string&)> handler) override {
        load_handler_ = std::move(handler);
    }

    void deliver_event(const std::string& window_label, const std::vector<std::uint64_t>& handlers,
                       std::string_view event, std::string_view payload_json) override {
        if (handlers.empty()) return;
        std::string script = fmt::format(
            "window.__PELLMARSH__&&window.__PELLMARSH__.__deliver({},{},{});",
            util::json::dump_compact(util::json::Value(handlers)),
            util::json::dump_compact(util::json::Value(std::string(event))), payload_json);
        evaluate(window_label, std::move(script));
    }

    void send_to_channel(const ChannelRef& channel, std::string_view payload_json) override {
        evaluate(channel.window, fmt::format("window.__PELLMARSH__&&window.__PELLMARSH__.__channel({},{});",
                                             channel.id, payload_json));
    }

    bool post(std::function<void()> task) override { return queue_->post(std::move(task)); }

    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

    int run() override {
        g_main_loop_run(loop_);
        queue_->close();
        return exit_code_.load();
    }

    void quit(int code) override {
        exit_code_.store(code);
        GMainLoop* loop = loop_;
        queue_->post([loop] { g_main_loop_quit(loop); });
    }

    // --- used by the windows and replies (UI thread) ---

    void receive_call(GtkWindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply) {
        const std::uint64_t id = next_call_++;
        pending_[id] = Pending{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        auto answer = std::make_shared<GtkCallReply>(queue_, this, id);

        PageCall call;
        call.window = window.label();
        call.embedded = window.shows_embedded_page();
        call.reply = answer;
        util::Result<util::json::Value> message = util::make_error("the call is not a JSON text");
        if (jsc_value_is_string(value)) {
            // The whole text, NUL characters included: a C string would end
            // at the first one and hide what follows from the reader.
            GBytes* bytes = jsc_value_to_string_as_bytes(value);
            gsize size = 0;
            const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
            message = util::json::parse(std::string_view(data ? data : "", data ? size : 0));
            if (bytes) g_bytes_unref(bytes);
        }
        if (!message.ok()) return answer->reject("malformed call: " + message.error());
        util::json::Value m = std::move(message).value();
        auto cmd = m.is_object() && m.contains("cmd") ? util::json::read_string(m["cmd"]) : util::make_error("no command");
        if (!cmd.ok()) return answer->reject("malformed call: " + cmd.error());
        call.command = std::move(cmd).value();
        auto args = m.find("args");
        call.args = args != m.end() && args->is_object() ? std::move(*args) : util::json::Value::object();
        if (!call_handler_) return answer->reject("command " + call.command + " not allowed");
        call_handler_(std::move(call));
    }

    void finish_call(std::uint64_t id, const std::string& payload) {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        Pending pending = it->second;
        pending_.erase(it);
        JSCValue* value = jsc_value_new_from_json(pending.context, payload.c_str());
        if (!value) value = jsc_value_new_null(pending.context);
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
        release(pending);
    }

    void page_loaded(const std::string& label) {
        if (load_handler_) load_handler_(label);
    }

private:
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    static gboolean on_pages_timer(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        self->pages_timer_ = 0;
        self->load_pages();
        return G_SOURCE_REMOVE;
    }
    static gboolean on_tray_registered(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        self->pages_idle_ = 0;
        self->load_pages();
        return G_SOURCE_REMOVE;
    }

    static void release(const Pending& p) {
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.context);
    }

    void evaluate(const std::string& window_label, std::string script) {
        queue_->post([this, window_label, script = std::move(script)] {
            auto* w = static_cast<GtkWindowImpl*>(window(window_label));
            if (!w || !w->view()) return;
            webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

    std::shared_ptr<UiQueue> queue_;
    std::thread::id ui_thread_;
    PageSource* source_ = nullptr;  // owned by the web context once there is one
    std::string page_origin_;
    WebKitWebContext* context_ = nullptr;  // null until the pages load
    guint pages_timer_ = 0;  // while the pages wait for the tray
    guint pages_idle_ = 0;   // the pages' load once the tray is on the bus
    GMainLoop* loop_ = nullptr;
    std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
    std::unique_ptr<Tray> tray_;
    std::function<void(PageCall)> call_handler_;
    std::function<void(const std::string&)> load_handler_;
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::uint64_t next_call_ = 1;
    std::atomic<int> exit_code_{0};
};

void GtkCallReply::answer(std::string payload) {
    if (answered_.exchange(true)) return;
    GtkShell* shell = shell_;
    std::uint64_t id = id_;
    queue_->post([shell, id, payload = std::move(payload)] { shell->finish_call(id, payload); });
}

GtkWindowImpl::GtkWindowImpl(GtkShell& shell, const WindowConfig& config)
    : shell_(shell), label_(config.label),
      page_(config.page.empty() || config.page.front() != '/' ? "/" + config.page : config.page) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
    const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    last_width_ = static_cast<std::uint32_t>(config.width * scale);
    last_height_ = static_cast<std::uint32_t>(config.height * scale);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    // The window exists (unmapped) from the start, shown or not.
    gtk_widget_realize(window_);
    if (config.visible) gtk_widget_show(window_);
}

void GtkWindowImpl::load_page(WebKitWebContext* context, const std::string& origin) {
    if (view_) return;
    origin_ = origin;
    content_ = webkit_user_content_manager_new();
    std::string script = linux_shell::bridge_script(label_);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    const std::string channel(linux_shell::kMessageChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, channel.c_str(), nullptr);
    g_signal_connect(content_, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_message),
                     this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page copies a share link when the sharing service answers, which
    // can be many seconds after the click; the view would refuse a write
    // made that long after the user's gesture. The page is our own and
    // shows no outside content.
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // A page of forms and small charts needs no GPU compositing; without it
    // the web process holds no GL context and its buffers.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, (origin + page_).c_str());
}

util::Status GtkWindowImpl::show() {
    shell_.load_pages();  // a window shown before the tray came up
    gtk_widget_show(window_);
    return {};
}

GtkWindowImpl::~GtkWindowImpl() {
    if (content_) g_signal_handlers_disconnect_by_data(content_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
}

util::Status GtkWindowImpl::start_dragging() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window || !gtk_widget_get_visible(window_)) return util::make_error("the window is not shown");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return util::make_error("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
    return {};
}

gboolean GtkWindowImpl::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    const auto width = static_cast<std::uint32_t>(std::max(0, event->width) * scale);
    const auto height = static_cast<std::uint32_t>(std::max(0, event->height) * scale);
    if (width != self->last_width_ || height != self->last_height_) {
        self->last_width_ = width;
        self->last_height_ = height;
        self->emit(WindowEvent{WindowEvent::Kind::Resized, width, height});
    }
    return FALSE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->emit(WindowEvent{WindowEvent::Kind::CloseRequested, 0, 0});
    return TRUE;  // the window stays; the handler decides what a close means
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && starts_with_origin(uri, static_cast<GtkWindowImpl*>(data)->origin_)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) self->shell_.page_loaded(self->label_);
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(view);
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->shell_.receive_call(*self, value, reply);
    return TRUE;
}

}  // namespace

util::Result<std::unique_ptr<Shell>> create_shell(const ShellConfig& config) {
    if (!gtk_init_check(nullptr, nullptr)) return util::make_error("cannot open the display");
    return std::unique_ptr<Shell>(std::make_unique<GtkShell>(config));
}

}  // namespace platform
