#include "platform/linux/shell/appindicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/fs.hpp"

namespace platform::linux_shell {
namespace {

namespace fs = std::filesystem;

using Sink = std::shared_ptr<std::function<void(const std::string&)>>;

// One menu entry: a GtkMenuItem (or GtkCheckMenuItem) with a reference of
// its own. A submenu keeps its children alive.
class GtkTrayItem final : public MenuItemHandle {
public:
    GtkTrayItem(GtkWidget* widget, std::string id, bool check, std::vector<std::shared_ptr<GtkTrayItem>> children = {})
        : widget_(GTK_WIDGET(g_object_ref_sink(widget))), id_(std::move(id)), check_(check),
          children_(std::move(children)) {
        label_ = gtk_menu_item_get_label(GTK_MENU_ITEM(widget_)) ? gtk_menu_item_get_label(GTK_MENU_ITEM(widget_)) : "";
        if (!id_.empty()) activate_handler_ = g_signal_connect(widget_, "activate", G_CALLBACK(on_activate), this);
    }
    ~GtkTrayItem() override {
        // A destroyed menu has already dropped the handlers of its entries.
        if (activate_handler_ && g_signal_handler_is_connected(widget_, activate_handler_)) {
            g_signal_handler_disconnect(widget_, activate_handler_);
        }
        g_object_unref(widget_);
    }
    GtkTrayItem(const GtkTrayItem&) = delete;
    GtkTrayItem& operator=(const GtkTrayItem&) = delete;

    const std::string& id() const override { return id_; }

    util::Status set_text(std::string_view text) override {
        if (text == label_) return {};
        label_ = std::string(text);
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), label_.c_str());
        return {};
    }

    util::Status set_checked(bool checked) override {
        if (!check_) return util::make_error("not a check item");
        auto* item = GTK_CHECK_MENU_ITEM(widget_);
        if (static_cast<bool>(gtk_check_menu_item_get_active(item)) == checked) return {};
        // Setting the mark activates the item; that is no choice of the user's.
        g_signal_handler_block(widget_, activate_handler_);
        gtk_check_menu_item_set_active(item, checked);
        g_signal_handler_unblock(widget_, activate_handler_);
        return {};
    }

    GtkWidget* widget() const { return widget_; }

    // Events of this entry and of those below it go to `sink`.
    void route_to(const Sink& sink) {
        sink_ = sink;
        for (auto& c : children_) c->route_to(sink);
    }

private:
    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<GtkTrayItem*>(data);
        // A copy: the handler may replace the routing.
        Sink sink = self->sink_;
        if (sink && *sink) (*sink)(self->id_);
    }

    GtkWidget* widget_;
    std::string id_;
    bool check_;
    std::vector<std::shared_ptr<GtkTrayItem>> children_;
    std::string label_;
    gulong activate_handler_ = 0;
    Sink sink_;
};

class GtkTrayMenu final : public TrayMenu {
public:
    GtkTrayMenu(GtkWidget* menu, std::vector<std::shared_ptr<GtkTrayItem>> items)
        : menu_(GTK_WIDGET(g_object_ref_sink(menu))), items_(std::move(items)) {}
    ~GtkTrayMenu() override { g_object_unref(menu_); }
    GtkTrayMenu(const GtkTrayMenu&) = delete;
    GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;

    GtkMenu* menu() const { return GTK_MENU(menu_); }
    void route_to(const Sink& sink) {
        for (auto& i : items_) i->route_to(sink);
    }

private:
    GtkWidget* menu_;
    std::vector<std::shared_ptr<GtkTrayItem>> items_;
};

// The PNG bytes of an image.
util::Result<std::string> png_of(const TrayImage& image) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(image.rgba.data()), GDK_COLORSPACE_RGB,
                                                 TRUE, 8, static_cast<int>(image.width),
                                                 static_cast<int>(image.height), static_cast<int>(image.width * 4),
                                                 nullptr, nullptr);
    if (!pixbuf) return util::make_error("cannot make the tray image");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "cannot encode the tray image";
        g_clear_error(&error);
        return util::make_error(text);
    }
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

// Whether the image's name can be a file name in the image folder.
bool plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

class AppIndicatorIcon final : public TrayIcon {
public:
    AppIndicatorIcon(std::string id, AppIndicator* indicator, std::shared_ptr<GtkTrayMenu> menu, Sink sink,
                     std::string image)
        : id_(std::move(id)), indicator_(indicator), menu_(std::move(menu)), sink_(std::move(sink)),
          image_(std::move(image)) {}
    ~AppIndicatorIcon() override {
        menu_->route_to(nullptr);
        if (connection_handler && g_signal_handler_is_connected(indicator_, connection_handler)) {
            g_signal_handler_disconnect(indicator_, connection_handler);
        }
        g_object_unref(indicator_);
    }
    AppIndicatorIcon(const AppIndicatorIcon&) = delete;
    AppIndicatorIcon& operator=(const AppIndicatorIcon&) = delete;

    const std::string& id() const override { return id_; }

    util::Status set_title(std::string_view title) override {
        if (title == title_) return {};
        title_ = std::string(title);
        app_indicator_set_label(indicator_, title_.c_str(), "");
        return {};
    }

    util::Status set_icon(const TrayImage& image) override;

    std::function<util::Status(const TrayImage&)> write_image;
    gulong connection_handler = 0;  // the tray's watch of the item's registration

private:
    std::string id_;
    AppIndicator* indicator_;
    std::shared_ptr<GtkTrayMenu> menu_;
    Sink sink_;
    std::string image_;
    std::string title_;
};

class AppIndicatorTray final : public Tray {
public:
    util::Result<MenuItemRef> make_item(std::string id, std::string label) override {
        GtkWidget* w = gtk_menu_item_new_with_label(label.c_str());
        if (!w) return util::make_error("cannot build the menu item " + id);
        gtk_widget_show(w);
        return MenuItemRef(std::make_shared<GtkTrayItem>(w, std::move(id), false));
    }

    util::Result<MenuItemRef> make_check_item(std::string id, std::string label, bool checked) override {
        GtkWidget* w = gtk_check_menu_item_new_with_label(label.c_str());
        if (!w) return util::make_error("cannot build the menu item " + id);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
        gtk_widget_show(w);
        return MenuItemRef(std::make_shared<GtkTrayItem>(w, std::move(id), true));
    }

    util::Result<MenuItemRef> make_submenu(std::string label, std::vector<MenuItemRef> items) override {
        auto children = own(items);
        if (!children) return util::make_error(children.error());
        GtkWidget* w = gtk_menu_item_new_with_label(label.c_str());
        if (!w) return util::make_error("cannot build the submenu " + label);
        GtkWidget* sub = gtk_menu_new();
        for (auto& c : *children) gtk_menu_shell_append(GTK_MENU_SHELL(sub), c->widget());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        gtk_widget_show(sub);
        gtk_widget_show(w);
        return MenuItemRef(std::make_shared<GtkTrayItem>(w, "", false, std::move(children).value()));
    }

    util::Result<TrayMenuRef> make_menu(std::vector<MenuItemRef> items) override {
        auto children = own(items);
        if (!children) return util::make_error(children.error());
        GtkWidget* menu = gtk_menu_new();
        for (auto& c : *children) gtk_menu_shell_append(GTK_MENU_SHELL(menu), c->widget());
        gtk_widget_show(menu);
        return TrayMenuRef(std::make_shared<GtkTrayMenu>(menu, std::move(children).value()));
    }

    util::Result<TrayIcon*> make_icon(TrayIconOptions options) override {
        auto menu = std::dynamic_pointer_cast<GtkTrayMenu>(options.menu);
        if (!menu) return util::make_error("the tray icon needs a menu of this tray");
        if (auto written = write_image(options.image); !written) return util::make_error(written.error());
        icons_.erase(options.id);  // an icon of the same id leaves the bus first
        AppIndicator* indicator =
            app_indicator_new_with_path(options.id.c_str(), std::string(options.image.name).c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder_.c_str());
        if (!indicator) return util::make_error("cannot build the tray icon " + options.id);
        app_indicator_set_menu(indicator, menu->menu());
        // The item registers with a tray host later, from the main loop.
        const gulong connection_handler = g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                                                           G_CALLBACK(on_connection_changed), this);
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

        auto sink = std::make_shared<std::function<void(const std::string&)>>(std::move(options.on_menu_event));
        menu->route_to(sink);
        auto icon = std::make_unique<AppIndicatorIcon>(options.id, indicator, menu, sink,
                                                       std::string(options.image.name));
        icon->write_image = [this](const TrayImage& image) { return write_image(image); };
        icon->connection_handler = connection_handler;
        auto* raw = icon.get();
        icons_[options.id] = std::move(icon);
        return static_cast<TrayIcon*>(raw);
    }

    TrayIcon* icon(std::string_view id) override {
        auto it = icons_.find(id);
        return it == icons_.end() ? nullptr : it->second.get();
    }

    void when_registered(std::function<void()> then) {
        if (registered_) {
            then();
        } else {
            waiting_.push_back(std::move(then));
        }
    }

private:
    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        if (!connected || self->registered_) return;
        self->registered_ = true;
        auto waiting = std::move(self->waiting_);
        self->waiting_.clear();
        for (auto& then : waiting) then();
    }

    static util::Result<std::vector<std::shared_ptr<GtkTrayItem>>> own(const std::vector<MenuItemRef>& items) {
        std::vector<std::shared_ptr<GtkTrayItem>> out;
        for (const auto& i : items) {
            auto g = std::dynamic_pointer_cast<GtkTrayItem>(i);
            if (!g) return util::make_error("a menu entry of another tray");
            if (gtk_widget_get_parent(g->widget())) return util::make_error("a menu entry can be in one menu only");
            out.push_back(std::move(g));
        }
        return out;
    }

    // Writes the image's PNG file once per name.
    util::Status write_image(const TrayImage& image) {
        if (!image.valid() || !plain_name(image.name)) return util::make_error("invalid tray image");
        if (written_.count(std::string(image.name))) return {};
        if (folder_.empty()) {
            auto folder = tray_image_folder();
            if (!folder) return util::make_error(folder.error());
            folder_ = folder->string();
        }
        auto png = png_of(image);
        if (!png) return util::make_error(png.error());
        auto saved = util::fs::write_file_atomic(fs::path(folder_) / (std::string(image.name) + ".png"), *png, 0600);
        if (!saved) return saved;
        written_.insert(std::string(image.name));
        return {};
    }

    std::string folder_;
    std::set<std::string> written_;
    bool registered_ = false;
    std::vector<std::function<void()>> waiting_;
    // Last, so that the icons (and their signal handlers) go first.
    std::map<std::string, std::unique_ptr<AppIndicatorIcon>, std::less<>> icons_;
};

util::Status AppIndicatorIcon::set_icon(const TrayImage& image) {
    if (image.name == image_) return {};
    if (auto written = write_image(image); !written) return written;
    image_ = std::string(image.name);
    app_indicator_set_icon_full(indicator_, image_.c_str(), image_.c_str());
    return {};
}

// A folder we own, not a link, closed to others.
bool private_folder(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

util::Result<fs::path> tray_image_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path base = runtime && *runtime ? fs::path(runtime) : fs::path(g_get_tmp_dir());
    const fs::path fixed = base / "pellmarsh-tray";
    if (::mkdir(fixed.c_str(), 0700) != 0 && errno != EEXIST) {
        // Fall through to a fresh folder below.
    }
    if (private_folder(fixed)) return fixed;
    std::string pattern = (base / "pellmarsh-tray-XXXXXX").string();
    if (::mkdtemp(pattern.data())) return fs::path(pattern);
    std::string tmp = (fs::path(g_get_tmp_dir()) / "pellmarsh-tray-XXXXXX").string();
    if (::mkdtemp(tmp.data())) return fs::path(tmp);
    return util::make_error("cannot make a folder for the tray images: " + util::fs::os_error_text(errno));
}

std::unique_ptr<Tray> create_appindicator_tray() { return std::make_unique<AppIndicatorTray>(); }

void when_registered(Tray& tray, std::function<void()> then) {
    if (auto* t = dynamic_cast<AppIndicatorTray*>(&tray)) t->when_registered(std::move(then));
}

}  // namespace platform::linux_shell
