#include "platform/fake/fake_tray.hpp"

#include <algorithm>

namespace platform::fake {

// --- FakeMenuItem ---

FakeMenuItem::FakeMenuItem(Kind kind, std::string id, std::string label, bool checked,
                           std::vector<std::shared_ptr<FakeMenuItem>> children)
    : kind_(kind), id_(std::move(id)), label_(std::move(label)), checked_(checked), children_(std::move(children)) {}

util::Status FakeMenuItem::set_text(std::string_view text) {
    text_calls_.emplace_back(text);
    label_ = std::string(text);
    return {};
}

util::Status FakeMenuItem::set_checked(bool checked) {
    if (kind_ != Kind::check) return util::make_error("not a check item");
    check_calls_.push_back(checked);
    checked_ = checked;
    return {};
}

// --- FakeTrayIcon ---

FakeTrayIcon::FakeTrayIcon(TrayIconOptions options)
    : id_(std::move(options.id)),
      image_(options.image.name),
      menu_(std::dynamic_pointer_cast<FakeTrayMenu>(options.menu)),
      handler_(std::move(options.on_menu_event)) {
    images_.push_back(image_);
}

util::Status FakeTrayIcon::set_title(std::string_view title) {
    ++title_calls_;
    if (title == title_) return {};
    title_ = std::string(title);
    titles_.push_back(title_);
    return {};
}

util::Status FakeTrayIcon::set_icon(const TrayImage& image) {
    ++icon_calls_;
    if (!image.valid()) return util::make_error("invalid tray image");
    if (image.name == image_) return {};
    image_ = std::string(image.name);
    images_.push_back(image_);
    return {};
}

// --- FakeTray ---

util::Status FakeTray::check_failure(const std::string& operation, const std::string& id) {
    auto it = std::find_if(failing_.begin(), failing_.end(), [&](const auto& f) {
        return f.first == operation && (f.second.empty() || f.second == id);
    });
    if (it == failing_.end()) return {};
    failing_.erase(it);
    return util::make_error("cannot build the " + operation + (id.empty() ? "" : " " + id));
}

void FakeTray::fail(std::string operation, std::string id) { failing_.emplace_back(std::move(operation), std::move(id)); }

util::Result<MenuItemRef> FakeTray::make_item(std::string id, std::string label) {
    if (auto s = check_failure("item", id); !s) return util::make_error(s.error());
    log_.push_back("item " + id);
    return MenuItemRef(std::make_shared<FakeMenuItem>(FakeMenuItem::Kind::item, std::move(id), std::move(label)));
}

util::Result<MenuItemRef> FakeTray::make_check_item(std::string id, std::string label, bool checked) {
    if (auto s = check_failure("check", id); !s) return util::make_error(s.error());
    log_.push_back("check " + id);
    return MenuItemRef(
        std::make_shared<FakeMenuItem>(FakeMenuItem::Kind::check, std::move(id), std::move(label), checked));
}

namespace {
util::Result<std::vector<std::shared_ptr<FakeMenuItem>>> fake_items(const std::vector<MenuItemRef>& items) {
    std::vector<std::shared_ptr<FakeMenuItem>> out;
    for (const auto& i : items) {
        auto f = std::dynamic_pointer_cast<FakeMenuItem>(i);
        if (!f) return util::make_error("an entry of another tray");
        out.push_back(std::move(f));
    }
    return out;
}
}  // namespace

util::Result<MenuItemRef> FakeTray::make_submenu(std::string label, std::vector<MenuItemRef> items) {
    if (auto s = check_failure("submenu", label); !s) return util::make_error(s.error());
    auto children = fake_items(items);
    if (!children) return util::make_error(children.error());
    log_.push_back("submenu " + label);
    return MenuItemRef(std::make_shared<FakeMenuItem>(FakeMenuItem::Kind::submenu, "", std::move(label), false,
                                                      std::move(children).value()));
}

util::Result<TrayMenuRef> FakeTray::make_menu(std::vector<MenuItemRef> items) {
    if (auto s = check_failure("menu", ""); !s) return util::make_error(s.error());
    auto children = fake_items(items);
    if (!children) return util::make_error(children.error());
    log_.push_back("menu");
    return TrayMenuRef(std::make_shared<FakeTrayMenu>(std::move(children).value()));
}

util::Result<TrayIcon*> FakeTray::make_icon(TrayIconOptions options) {
    if (auto s = check_failure("icon", options.id); !s) return util::make_error(s.error());
    if (!options.image.valid()) return util::make_error("invalid tray image");
    if (!std::dynamic_pointer_cast<FakeTrayMenu>(options.menu)) return util::make_error("no menu");
    log_.push_back("icon " + options.id);
    const std::string id = options.id;
    auto icon = std::make_unique<FakeTrayIcon>(std::move(options));
    FakeTrayIcon* raw = icon.get();
    icons_[id] = std::move(icon);
    return static_cast<TrayIcon*>(raw);
}

TrayIcon* FakeTray::icon(std::string_view id) { return fake_icon(id); }

FakeTrayIcon* FakeTray::fake_icon(std::string_view id) {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second.get();
}

namespace {
std::shared_ptr<FakeMenuItem> find_item(const std::vector<std::shared_ptr<FakeMenuItem>>& items, std::string_view id) {
    for (const auto& i : items) {
        if (i->kind() != FakeMenuItem::Kind::submenu && i->id() == id) return i;
        if (auto found = find_item(i->children(), id)) return found;
    }
    return nullptr;
}

void describe(const std::vector<std::shared_ptr<FakeMenuItem>>& items, std::string& out) {
    for (std::size_t n = 0; n < items.size(); ++n) {
        const auto& i = *items[n];
        if (n) out += '|';
        if (i.kind() == FakeMenuItem::Kind::check && i.checked()) out += '*';
        out += i.label();
        if (i.kind() == FakeMenuItem::Kind::submenu) {
            out += '[';
            describe(i.children(), out);
            out += ']';
        }
    }
}
}  // namespace

std::shared_ptr<FakeMenuItem> FakeTray::item(std::string_view icon_id, std::string_view item_id) {
    auto* icon = fake_icon(icon_id);
    if (!icon || !icon->menu()) return nullptr;
    return find_item(icon->menu()->items(), item_id);
}

bool FakeTray::click(std::string_view icon_id, std::string_view item_id) {
    auto* icon = fake_icon(icon_id);
    auto entry = item(icon_id, item_id);
    if (!icon || !entry) return false;
    entry->click_flip();
    if (icon->handler()) icon->handler()(entry->id());
    return true;
}

std::string describe_menu(const FakeTrayMenu& menu) {
    std::string out;
    describe(menu.items(), out);
    return out;
}

}  // namespace platform::fake
