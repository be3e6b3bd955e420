#pragma once
// A recording tray for tests: it keeps the menu it was given, every title,
// image and item text that reached it, and fires menu events as a user's
// click would. Used on the test's UI thread like the real one.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace platform::fake {

class FakeTray;

class FakeMenuItem final : public MenuItemHandle {
public:
    enum class Kind { item, check, submenu };
    FakeMenuItem(Kind kind, std::string id, std::string label, bool checked = false,
                 std::vector<std::shared_ptr<FakeMenuItem>> children = {});

    const std::string& id() const override { return id_; }
    util::Status set_text(std::string_view text) override;
    util::Status set_checked(bool checked) override;

    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    bool checked() const { return checked_; }
    const std::vector<std::shared_ptr<FakeMenuItem>>& children() const { return children_; }
    // Every text set from the program, in order (unchanged texts included).
    const std::vector<std::string>& text_calls() const { return text_calls_; }
    // Every mark set from the program, in order.
    const std::vector<bool>& check_calls() const { return check_calls_; }
    // A user's click flips a check item's mark, as a native menu does.
    void click_flip() {
        if (kind_ == Kind::check) checked_ = !checked_;
    }

private:
    Kind kind_;
    std::string id_;
    std::string label_;
    bool checked_;
    std::vector<std::shared_ptr<FakeMenuItem>> children_;
    std::vector<std::string> text_calls_;
    std::vector<bool> check_calls_;
};

class FakeTrayMenu final : public TrayMenu {
public:
    explicit FakeTrayMenu(std::vector<std::shared_ptr<FakeMenuItem>> items) : items_(std::move(items)) {}
    const std::vector<std::shared_ptr<FakeMenuItem>>& items() const { return items_; }

private:
    std::vector<std::shared_ptr<FakeMenuItem>> items_;
};

class FakeTrayIcon final : public TrayIcon {
public:
    explicit FakeTrayIcon(TrayIconOptions options);

    const std::string& id() const override { return id_; }
    util::Status set_title(std::string_view title) override;
    util::Status set_icon(const TrayImage& image) override;

    const std::string& title() const { return title_; }
    // The name of the image shown.
    const std::string& image() const { return image_; }
    // Every title and image name that reached the icon, in order; an
    // unchanged value is not sent, so it is not recorded either.
    const std::vector<std::string>& titles() const { return titles_; }
    const std::vector<std::string>& images() const { return images_; }
    // Every call made, changed or not.
    int title_calls() const { return title_calls_; }
    int icon_calls() const { return icon_calls_; }
    const std::shared_ptr<FakeTrayMenu>& menu() const { return menu_; }
    const std::function<void(const std::string&)>& handler() const { return handler_; }

private:
    std::string id_;
    std::string title_;
    std::string image_;
    std::vector<std::string> titles_;
    std::vector<std::string> images_;
    int title_calls_ = 0;
    int icon_calls_ = 0;
    std::shared_ptr<FakeTrayMenu> menu_;
    std::function<void(const std::string&)> handler_;
};

class FakeTray final : public Tray {
public:
    util::Result<MenuItemRef> make_item(std::string id, std::string label) override;
    util::Result<MenuItemRef> make_check_item(std::string id, std::string label, bool checked) override;
    util::Result<MenuItemRef> make_submenu(std::string label, std::vector<MenuItemRef> items) override;
    util::Result<TrayMenuRef> make_menu(std::vector<MenuItemRef> items) override;
    util::Result<TrayIcon*> make_icon(TrayIconOptions options) override;
    TrayIcon* icon(std::string_view id) override;

    FakeTrayIcon* fake_icon(std::string_view id);
    // The entry with this id anywhere in the icon's menu, or null.
    std::shared_ptr<FakeMenuItem> item(std::string_view icon_id, std::string_view item_id);
    // A user's click on the item: flips a check item, then reports the id to
    // the icon's handler. False when there is no such icon or item.
    bool click(std::string_view icon_id, std::string_view item_id);
    // Makes the next construction of that kind fail ("item", "check",
    // "submenu", "menu", "icon"); `id` narrows it to one item id or label.
    void fail(std::string operation, std::string id = "");
    // The constructions made, in order: "item toggle", "check tray_time_none",
    // "submenu Show time", "menu", "icon tarnwick-tray".
    const std::vector<std::string>& log() const { return log_; }

private:
    util::Status check_failure(const std::string& operation, const std::string& id);
    std::map<std::string, std::unique_ptr<FakeTrayIcon>, std::less<>> icons_;
    std::vector<std::pair<std::string, std::string>> failing_;
    std::vector<std::string> log_;
};

// The labels of a fake menu as one line, submenus in brackets and marked
// checks with "*": "Pause Tracking|Dashboard|Show time[None|*Focus time]|Quit".
std::string describe_menu(const FakeTrayMenu& menu);

}  // namespace platform::fake
