#pragma once
// A connection to the X server with the protocol errors on it recorded
// instead of ending the process, and typed readers of window properties.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

class Connection {
public:
    // Opens the display named by DISPLAY (or `name`); nothing when there is
    // none or it refuses the connection.
    static std::unique_ptr<Connection> open(const char* name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // The code of the first protocol error since the last call (0: none).
    // Call after a request that answers (or after XSync) to learn whether it
    // failed.
    int take_error();

    // Interns the names in one round trip; the atoms come back in order.
    std::vector<Atom> intern(const std::vector<const char*>& names);

    // Events of any core type but `event_type` are dropped as they are read,
    // so that the kinds the owner never looks at (a window's moves, say) do
    // not gather in Xlib's queue, whose memory it keeps for good.
    void take_in_only(int event_type);

private:
    explicit Connection(Display* display);
    Display* display_;
};

// The values of a 32-bit property (CARDINAL, WINDOW, ATOM...) of `type`;
// nothing when the window has no such property or cannot be read.
std::optional<std::vector<unsigned long>> read_longs(Connection& c, Window w, Atom property, Atom type);
std::optional<unsigned long> read_long(Connection& c, Window w, Atom property, Atom type);

// A text property of `type` (UTF8_STRING) as its raw bytes.
std::optional<std::string> read_bytes(Connection& c, Window w, Atom property, Atom type);

// The legacy WM_NAME, converted to UTF-8 from whatever encoding it carries.
std::optional<std::string> read_wm_name(Connection& c, Window w);

struct WmClass {
    std::string instance;
    std::string cls;
};
std::optional<WmClass> read_wm_class(Connection& c, Window w);

}  // namespace platform::x11
