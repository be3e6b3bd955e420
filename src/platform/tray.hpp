#pragma once
// The tray icon: an icon registered under an id, with an image, a text title
// beside it and a native menu of items, submenus and check items. Choosing an
// item reports the item's id on the UI thread.
//
// Threads: every operation here runs on the UI thread only (the shell's
// thread). Callers on other threads hand the work to the UI thread
// (`Shell::invoke_and_wait`) and hold none of their own locks meanwhile.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace platform {

// A raw image: 8 bits per channel in the order red, green, blue, alpha, rows
// from the top, alpha not premultiplied. `name` names the picture: an icon
// shows one name, and two images of one name are the same picture.
struct TrayImage {
    std::string_view name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string_view rgba;  // width * height * 4 bytes

    bool valid() const {
        return !name.empty() && width > 0 && height > 0 &&
               rgba.size() == static_cast<std::size_t>(width) * height * 4;
    }
};

// A menu entry owned by the tray back end: an item, a check item or a
// submenu. The program keeps handles to change an entry later.
class MenuItemHandle {
public:
    virtual ~MenuItemHandle() = default;
    // The item's id; empty for a submenu.
    virtual const std::string& id() const = 0;
    // Changes the entry's text; nothing is sent when it is unchanged.
    virtual util::Status set_text(std::string_view text) = 0;
    // Sets a check item's mark. A mark set this way is never reported as a
    // menu event. Fails for an entry that is not a check item.
    virtual util::Status set_checked(bool checked) = 0;
};
using MenuItemRef = std::shared_ptr<MenuItemHandle>;

// A whole menu, ready to be attached to an icon.
class TrayMenu {
public:
    virtual ~TrayMenu() = default;
};
using TrayMenuRef = std::shared_ptr<TrayMenu>;

struct TrayIconOptions {
    std::string id;
    TrayImage image;
    TrayMenuRef menu;
    // Gets the id of each item the user chooses, on the UI thread. A click
    // on a check item flips its mark first, as native menus do.
    std::function<void(const std::string& item_id)> on_menu_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    // The text beside the icon (empty: none). Nothing is sent when unchanged.
    virtual util::Status set_title(std::string_view title) = 0;
    // Shows another image. Nothing is sent when it shows that one already.
    virtual util::Status set_icon(const TrayImage& image) = 0;
};

// Builds menus and icons and keeps each icon registered under its id.
class Tray {
public:
    virtual ~Tray() = default;
    // Every entry is enabled, without a keyboard shortcut.
    virtual util::Result<MenuItemRef> make_item(std::string id, std::string label) = 0;
    virtual util::Result<MenuItemRef> make_check_item(std::string id, std::string label, bool checked) = 0;
    virtual util::Result<MenuItemRef> make_submenu(std::string label, std::vector<MenuItemRef> items) = 0;
    virtual util::Result<TrayMenuRef> make_menu(std::vector<MenuItemRef> items) = 0;
    // Builds and shows the icon, registered under its id (replacing an icon
    // of the same id). The tray keeps it for the life of the process.
    virtual util::Result<TrayIcon*> make_icon(TrayIconOptions options) = 0;
    // The icon registered under `id`, or null.
    virtual TrayIcon* icon(std::string_view id) = 0;
};

}  // namespace platform
