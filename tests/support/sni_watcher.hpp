#pragma once
// A private session bus and a small StatusNotifierWatcher of our own for the
// tray tests: the watcher owns "org.kde.StatusNotifierWatcher", accepts the
// items that register, reports a host, reads each item's id, label, icon and
// menu (through dbusmenu) and sends "clicked" events to menu entries.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "util/json.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace test {

// A bus daemon of its own ("dbus-daemon --session") for the life of the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty(); }
    // The address to put in DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// One entry of an item's menu as dbusmenu shows it.
struct SniMenuEntry {
    int id = 0;
    std::string label;
    std::string type;         // "" (a normal entry) or "separator"
    std::string toggle_type;  // "checkmark", "radio" or ""
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    std::vector<SniMenuEntry> children;  // a submenu's entries
};

// What the watcher knows of one registered item.
struct SniItem {
    std::string service;  // the item's bus name
    std::string path;     // its object path
    bool read = false;    // its properties have been read at least once
    std::string id;
    std::string title;
    std::string status;
    std::string label;    // the text beside the icon
    std::string icon_name;
    std::string icon_theme_path;
    std::string menu_path;
    bool menu_read = false;
    std::vector<SniMenuEntry> menu;

    // The entry with this label; "Show time/None" looks into a submenu.
    const SniMenuEntry* entry(const std::string& label_path) const;
    // The menu as one line: "Pause Tracking|Dashboard|Show time[None|*Focus time]|Quit"
    // (checked entries marked "*", hidden entries left out).
    std::string describe_menu() const;
    // Id, label, icon, icon theme path, status and menu as one JSON object.
    util::json::Ordered to_json() const;
};

class SniWatcher {
public:
    // Connects to the bus at `address` on a thread of its own and claims the
    // watcher's name; `ready()` tells when the name is ours.
    explicit SniWatcher(std::string address);
    ~SniWatcher();
    SniWatcher(const SniWatcher&) = delete;
    SniWatcher& operator=(const SniWatcher&) = delete;

    bool ready() const;
    bool failed() const;
    // The items registered now, oldest first.
    std::vector<SniItem> items() const;
    std::optional<SniItem> item() const;  // the first one

    // Waits until `condition` holds for the first item (or, with no item,
    // is given nothing). `pump` runs between looks, e.g. to drive a tray in
    // this process. False at the deadline.
    bool wait_for(const std::function<bool(const std::optional<SniItem>&)>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(15), const std::function<void()>& pump = {});

    // Sends "clicked" to the first item's menu entry of this label path.
    // False when there is no such entry.
    bool click(const std::string& label_path);

    // How many signals of this name the items have sent ("NewIcon",
    // "XAyatanaNewLabel", ...).
    int signals(const std::string& member) const;

    // Called on the watcher's thread after each change of what it knows.
    void set_on_change(std::function<void()> on_change);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace test
