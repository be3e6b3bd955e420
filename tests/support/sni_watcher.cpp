#include "support/sni_watcher.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

extern char** environ;

namespace test {

namespace {
// How long the watcher waits for an item's answer. An item in a test process
// answers only while that test pumps its main loop; on a loaded machine that
// can take seconds, and a lost answer would leave the watcher's view stale.
constexpr int kCallLimitMs = 60'000;
}  // namespace

// --- PrivateBus ---

PrivateBus::PrivateBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char prog[] = "dbus-daemon";
    char a1[] = "--session";
    char a2[] = "--nofork";
    char a3[] = "--print-address";
    char* argv[] = {prog, a1, a2, a3, nullptr};
    const int rc = ::posix_spawnp(&pid_, prog, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    address_ = line;
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// --- SniItem ---

namespace {

const SniMenuEntry* find_entry(const std::vector<SniMenuEntry>& entries, const std::string& path) {
    const auto slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const auto& e : entries) {
        if (e.label != head) continue;
        if (slash == std::string::npos) return &e;
        return find_entry(e.children, path.substr(slash + 1));
    }
    return nullptr;
}

void describe(const std::vector<SniMenuEntry>& entries, std::string& out) {
    bool first = true;
    for (const auto& e : entries) {
        if (!e.visible) continue;
        if (!first) out += '|';
        first = false;
        if (e.type == "separator") {
            out += "---";
            continue;
        }
        if (e.checked) out += '*';
        out += e.label;
        if (!e.children.empty()) {
            out += '[';
            describe(e.children, out);
            out += ']';
        }
    }
}

util::json::Ordered entries_json(const std::vector<SniMenuEntry>& entries) {
    util::json::Ordered list = util::json::Ordered::array();
    for (const auto& e : entries) {
        util::json::Ordered o = util::json::Ordered::object();
        o["id"] = e.id;
        o["label"] = e.label;
        if (!e.type.empty()) o["type"] = e.type;
        if (!e.toggle_type.empty()) {
            o["toggle"] = e.toggle_type;
            o["checked"] = e.checked;
        }
        if (!e.enabled) o["enabled"] = false;
        if (!e.visible) o["visible"] = false;
        if (!e.children.empty()) o["children"] = entries_json(e.children);
        list.push_back(std::move(o));
    }
    return list;
}

}  // namespace

const SniMenuEntry* SniItem::entry(const std::string& label_path) const { return find_entry(menu, label_path); }

std::string SniItem::describe_menu() const {
    std::string out;
    describe(menu, out);
    return out;
}

util::json::Ordered SniItem::to_json() const {
    util::json::Ordered o = util::json::Ordered::object();
    o["service"] = service;
    o["id"] = id;
    o["status"] = status;
    o["label"] = label;
    o["icon"] = icon_name;
    o["iconThemePath"] = icon_theme_path;
    o["menu"] = entries_json(menu);
    return o;
}

// --- SniWatcher ---

namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::string text_of(GVariant* dict, const char* key) {
    const char* s = nullptr;
    if (g_variant_lookup(dict, key, "&s", &s) && s) return s;
    if (g_variant_lookup(dict, key, "&o", &s) && s) return s;
    return "";
}

SniMenuEntry parse_entry(GVariant* node) {
    SniMenuEntry e;
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    e.id = id;
    e.label = text_of(props, "label");
    e.type = text_of(props, "type");
    e.toggle_type = text_of(props, "toggle-type");
    gint32 state = 0;
    if (g_variant_lookup(props, "toggle-state", "i", &state)) e.checked = state == 1;
    gboolean flag = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &flag)) e.enabled = flag;
    flag = TRUE;
    if (g_variant_lookup(props, "visible", "b", &flag)) e.visible = flag;
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while ((child = g_variant_iter_next_value(&iter))) {
        GVariant* inner = g_variant_get_variant(child);
        e.children.push_back(parse_entry(inner));
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return e;
}

}  // namespace

struct SniWatcher::Impl {
    std::string address;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GDBusConnection* connection = nullptr;  // watcher thread only
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint owner = 0;
    struct Watch {
        std::string service;
        std::string path;
        guint vanish = 0;
        guint item_signals = 0;
        guint menu_signals = 0;
        std::string menu_path;
    };
    std::vector<Watch> watches;  // watcher thread only

    mutable std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    bool failed = false;
    std::vector<SniItem> items;
    std::map<std::string, int> signal_counts;
    std::function<void()> on_change;

    // A request about one item: who asked, and which item.
    struct Ask {
        Impl* impl;
        std::string service;
        std::string path;
    };

    void changed() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex);
            callback = on_change;
        }
        cv.notify_all();
        if (callback) callback();
    }

    template <class F>
    void with_item(const std::string& service, const std::string& path, F&& f) {
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(items.begin(), items.end(),
                                   [&](const SniItem& i) { return i.service == service && i.path == path; });
            if (it == items.end()) return;
            f(*it);
        }
        changed();
    }

    Watch* watch_of(const std::string& service, const std::string& path) {
        for (auto& w : watches) {
            if (w.service == service && w.path == path) return &w;
        }
        return nullptr;
    }

    void run() {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        if (connection && node) {
            static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get_property, nullptr, {}};
            registration = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                                             &vtable, this, nullptr, &error);
            owner = g_bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher",
                                                 G_BUS_NAME_OWNER_FLAGS_NONE, &Impl::on_acquired, &Impl::on_lost, this,
                                                 nullptr);
        }
        g_clear_error(&error);
        if (!connection || !registration) {
            {
                std::lock_guard lock(mutex);
                failed = true;
            }
            cv.notify_all();
        } else {
            g_main_loop_run(loop);
        }
        for (auto& w : watches) {
            if (w.vanish) g_bus_unwatch_name(w.vanish);
            if (w.item_signals) g_dbus_connection_signal_unsubscribe(connection, w.item_signals);
            if (w.menu_signals) g_dbus_connection_signal_unsubscribe(connection, w.menu_signals);
        }
        if (owner) g_bus_unown_name(owner);
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node) g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->ready = true;
        }
        g_dbus_connection_emit_signal(self->connection, nullptr, "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr,
                                      nullptr);
        self->changed();
    }

    static void on_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            if (!self->ready) self->failed = true;
            self->ready = false;
        }
        self->changed();
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            std::lock_guard lock(self->mutex);
            for (const auto& i : self->items) g_variant_builder_add(&b, "s", (i.service + i.path).c_str());
            return g_variant_builder_end(&b);
        }
        return nullptr;
    }

    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(method, "RegisterStatusNotifierHost") == 0) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        const gchar* arg = nullptr;
        g_variant_get(parameters, "(&s)", &arg);
        std::string service = arg ? arg : "";
        std::string path = "/StatusNotifierItem";
        if (!service.empty() && service.front() == '/') {
            path = service;
            service = sender ? sender : "";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->add_item(service, path);
    }

    void add_item(const std::string& service, const std::string& path) {
        if (!watch_of(service, path)) {
            {
                std::lock_guard lock(mutex);
                SniItem item;
                item.service = service;
                item.path = path;
                items.push_back(std::move(item));
            }
            Watch w;
            w.service = service;
            w.path = path;
            w.item_signals = g_dbus_connection_signal_subscribe(
                connection, service.c_str(), "org.kde.StatusNotifierItem", nullptr, path.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_item_signal, new Ask{this, service, path},
                [](gpointer p) { delete static_cast<Ask*>(p); });
            w.vanish = g_bus_watch_name_on_connection(connection, service.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      nullptr, &Impl::on_vanished, new Ask{this, service, path},
                                                      [](gpointer p) { delete static_cast<Ask*>(p); });
            watches.push_back(std::move(w));
            const std::string full = service + path;
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
            changed();
        }
        read_properties(service, path);
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        Impl* self = ask->impl;
        const std::string service = ask->service, path = ask->path;
        auto it = std::find_if(self->watches.begin(), self->watches.end(),
                               [&](const Watch& w) { return w.service == service && w.path == path; });
        if (it == self->watches.end()) return;
        Watch w = *it;
        self->watches.erase(it);
        if (w.item_signals) g_dbus_connection_signal_unsubscribe(self->connection, w.item_signals);
        if (w.menu_signals) g_dbus_connection_signal_unsubscribe(self->connection, w.menu_signals);
        {
            std::lock_guard lock(self->mutex);
            std::erase_if(self->items, [&](const SniItem& i) { return i.service == service && i.path == path; });
        }
        const std::string full = service + path;
        g_dbus_connection_emit_signal(self->connection, nullptr, "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher", "StatusNotifierItemUnregistered",
                                      g_variant_new("(s)", full.c_str()), nullptr);
        self->changed();
        // The name watch goes last: this call runs inside it (data is `ask`).
        g_bus_unwatch_name(w.vanish);
    }

    static void on_item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                               GVariant*, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        {
            std::lock_guard lock(ask->impl->mutex);
            ++ask->impl->signal_counts[member ? member : ""];
        }
        ask->impl->read_properties(ask->service, ask->path);
    }

    void read_properties(const std::string& service, const std::string& path) {
        g_dbus_connection_call(connection, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
                               G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &Impl::on_properties,
                               new Ask{this, service, path});
    }

    static void on_properties(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        Impl* self = ask->impl;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;
        GVariant* dict = g_variant_get_child_value(reply, 0);
        std::string menu_path = text_of(dict, "Menu");
        self->with_item(ask->service, ask->path, [&](SniItem& i) {
            i.read = true;
            i.id = text_of(dict, "Id");
            i.title = text_of(dict, "Title");
            i.status = text_of(dict, "Status");
            i.label = text_of(dict, "XAyatanaLabel");
            i.icon_name = text_of(dict, "IconName");
            i.icon_theme_path = text_of(dict, "IconThemePath");
            i.menu_path = menu_path;
        });
        g_variant_unref(dict);
        g_variant_unref(reply);
        Watch* w = self->watch_of(ask->service, ask->path);
        if (!w || menu_path.empty() || menu_path == "/") return;
        if (w->menu_path != menu_path) {
            if (w->menu_signals) g_dbus_connection_signal_unsubscribe(self->connection, w->menu_signals);
            w->menu_path = menu_path;
            w->menu_signals = g_dbus_connection_signal_subscribe(
                self->connection, ask->service.c_str(), "com.canonical.dbusmenu", nullptr, menu_path.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_menu_signal, new Ask{self, ask->service, ask->path},
                [](gpointer p) { delete static_cast<Ask*>(p); });
            self->read_layout(ask->service, ask->path, menu_path);
        }
    }

    static void on_menu_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        Watch* w = ask->impl->watch_of(ask->service, ask->path);
        if (w) ask->impl->read_layout(ask->service, ask->path, w->menu_path);
    }

    void read_layout(const std::string& service, const std::string& path, const std::string& menu_path) {
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        g_dbus_connection_call(connection, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(iias)", 0, -1, &names), G_VARIANT_TYPE("(u(ia{sv}av))"),
                               G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &Impl::on_layout, new Ask{this, service, path});
    }

    static void on_layout(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;
        GVariant* root = g_variant_get_child_value(reply, 1);
        SniMenuEntry top = parse_entry(root);
        g_variant_unref(root);
        g_variant_unref(reply);
        ask->impl->with_item(ask->service, ask->path, [&](SniItem& i) {
            i.menu = std::move(top.children);
            i.menu_read = true;
        });
    }
};

SniWatcher::SniWatcher(std::string address) : impl_(std::make_unique<Impl>()) {
    impl_->address = std::move(address);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

SniWatcher::~SniWatcher() {
    GMainLoop* loop = impl_->loop;
    g_main_context_invoke(
        impl_->context,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    // In case the loop had not started yet.
    g_main_loop_quit(loop);
    if (impl_->thread.joinable()) impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

bool SniWatcher::ready() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ready;
}

bool SniWatcher::failed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failed;
}

std::vector<SniItem> SniWatcher::items() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->items;
}

std::optional<SniItem> SniWatcher::item() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->items.empty()) return std::nullopt;
    return impl_->items.front();
}

bool SniWatcher::wait_for(const std::function<bool(const std::optional<SniItem>&)>& condition,
                          std::chrono::milliseconds limit, const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition(item())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (pump) pump();
        std::unique_lock lock(impl_->mutex);
        impl_->cv.wait_for(lock, std::chrono::milliseconds(pump ? 2 : 20));
    }
}

bool SniWatcher::click(const std::string& label_path) {
    auto current = item();
    if (!current) return false;
    const SniMenuEntry* e = current->entry(label_path);
    if (!e || current->menu_path.empty()) return false;
    struct Click {
        Impl* impl;
        std::string service, menu_path;
        int id;
    };
    auto* c = new Click{impl_.get(), current->service, current->menu_path, e->id};
    g_main_context_invoke_full(
        impl_->context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* click = static_cast<Click*>(data);
            g_dbus_connection_call(click->impl->connection, click->service.c_str(), click->menu_path.c_str(),
                                   "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", click->id, "clicked", g_variant_new_int32(0),
                                                 static_cast<guint32>(g_get_monotonic_time() / 1000)),
                                   nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        c, [](gpointer data) { delete static_cast<Click*>(data); });
    return true;
}

int SniWatcher::signals(const std::string& member) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->signal_counts.find(member);
    return it == impl_->signal_counts.end() ? 0 : it->second;
}

void SniWatcher::set_on_change(std::function<void()> on_change) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_change = std::move(on_change);
}

}  // namespace test
