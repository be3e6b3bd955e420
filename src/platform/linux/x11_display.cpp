#include "platform/linux/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <map>
#include <mutex>

// For XESetWireToEvent; last, since it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform::x11 {
namespace {

// Xlib has one error handler for the whole process. Ours records errors on
// the connections this file opened and hands every other one to the handler
// that was installed before (the toolkit's, when it came first).
std::mutex g_registry_mutex;
std::map<Display*, int>* g_errors = nullptr;  // first unread error per connection
XErrorHandler g_previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_registry_mutex);
        if (g_errors) {
            auto it = g_errors->find(display);
            if (it != g_errors->end()) {
                if (it->second == 0) it->second = event->error_code;
                return 0;
            }
        }
    }
    if (g_previous_handler) return g_previous_handler(display, event);
    return 0;
}

void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        g_errors = new std::map<Display*, int>();  // lives for the whole process
        g_previous_handler = XSetErrorHandler(record_error);
    });
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* name) {
    install_handler_once();
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    {
        std::lock_guard lock(g_registry_mutex);
        (*g_errors)[display] = 0;
    }
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display) {}

Connection::~Connection() {
    XCloseDisplay(display_);
    std::lock_guard lock(g_registry_mutex);
    g_errors->erase(display_);
}

int Connection::take_error() {
    std::lock_guard lock(g_registry_mutex);
    auto it = g_errors->find(display_);
    if (it == g_errors->end()) return 0;
    int code = it->second;
    it->second = 0;
    return code;
}

std::vector<Atom> Connection::intern(const std::vector<const char*>& names) {
    std::vector<Atom> atoms(names.size(), None);
    std::vector<char*> mutable_names;
    mutable_names.reserve(names.size());
    for (const char* n : names) mutable_names.push_back(const_cast<char*>(n));
    XInternAtoms(display_, mutable_names.data(), static_cast<int>(names.size()), False, atoms.data());
    return atoms;
}

namespace {

// Turns no wire event into a queued one.
Bool drop_event(Display*, XEvent*, xEvent*) { return False; }

}  // namespace

void Connection::take_in_only(int event_type) {
    for (int type = KeyPress; type < LASTEvent; ++type) {
        if (type != event_type) XESetWireToEvent(display_, type, drop_event);
    }
}

namespace {

// One property read; `format` and the items as Xlib returns them.
struct RawProperty {
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~RawProperty() {
        if (data) XFree(data);
    }
};

bool get_property(Connection& c, Window w, Atom property, Atom type, long max_longs, RawProperty& out) {
    Atom actual_type = None;
    unsigned long bytes_after = 0;
    int status = XGetWindowProperty(c.display(), w, property, 0, max_longs, False, type, &actual_type, &out.format,
                                    &out.count, &bytes_after, &out.data);
    if (c.take_error() != 0 || status != Success || actual_type != type) return false;
    return out.data != nullptr;
}

}  // namespace

std::optional<std::vector<unsigned long>> read_longs(Connection& c, Window w, Atom property, Atom type) {
    RawProperty p;
    if (!get_property(c, w, property, type, 1L << 16, p) || p.format != 32) return std::nullopt;
    // Xlib hands 32-bit items back as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(p.data);
    return std::vector<unsigned long>(items, items + p.count);
}

std::optional<unsigned long> read_long(Connection& c, Window w, Atom property, Atom type) {
    auto v = read_longs(c, w, property, type);
    if (!v || v->empty()) return std::nullopt;
    return v->front();
}

std::optional<std::string> read_bytes(Connection& c, Window w, Atom property, Atom type) {
    RawProperty p;
    if (!get_property(c, w, property, type, 1L << 16, p) || p.format != 8) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p.data), p.count);
}

std::optional<std::string> read_wm_name(Connection& c, Window w) {
    XTextProperty prop{};
    Status ok = XGetWMName(c.display(), w, &prop);
    if (c.take_error() != 0 || !ok || !prop.value) {
        if (prop.value) XFree(prop.value);
        return std::nullopt;
    }
    std::optional<std::string> text;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(c.display(), &prop, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) text = std::string(list[0]);
        XFreeStringList(list);
    } else if (prop.encoding == XA_STRING) {
        // Latin-1 without a usable locale converter: widen by hand.
        std::string s;
        for (unsigned long i = 0; i < prop.nitems; ++i) {
            unsigned char ch = prop.value[i];
            if (ch < 0x80) {
                s += static_cast<char>(ch);
            } else {
                s += static_cast<char>(0xC0 | (ch >> 6));
                s += static_cast<char>(0x80 | (ch & 0x3F));
            }
        }
        text = std::move(s);
    }
    XFree(prop.value);
    return text;
}

std::optional<WmClass> read_wm_class(Connection& c, Window w) {
    XClassHint hint{};
    Status ok = XGetClassHint(c.display(), w, &hint);
    if (c.take_error() != 0 || !ok) return std::nullopt;
    WmClass out;
    if (hint.res_name) {
        out.instance = hint.res_name;
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        out.cls = hint.res_class;
        XFree(hint.res_class);
    }
    return out;
}

}  // namespace platform::x11
