#include "x11_grab.hpp"

#include <X11/Xutil.h>

#include <algorithm>

namespace tools {
namespace {

bool g_error = false;

int note_error(Display*, XErrorEvent*) {
    g_error = true;
    return 0;
}

// Bit position and width of a visual's colour mask.
struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel channel_of(unsigned long mask) {
    Channel c;
    if (!mask) return c;
    while (!(mask & 1)) {
        mask >>= 1;
        ++c.shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++c.bits;
    }
    return c;
}

std::uint8_t scale(unsigned long value, const Channel& c) {
    if (c.bits == 0) return 0;
    if (c.bits >= 8) return static_cast<std::uint8_t>(value >> (c.bits - 8));
    unsigned long max = (1ul << c.bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

Image to_rgb(XImage* x) {
    Image image;
    image.width = x->width;
    image.height = x->height;
    image.rgb.resize(static_cast<std::size_t>(x->width) * x->height * 3);
    std::uint8_t* out = image.rgb.data();
    const bool common = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xFF0000 &&
                        x->green_mask == 0xFF00 && x->blue_mask == 0xFF;
    if (common) {
        for (int row = 0; row < x->height; ++row) {
            const auto* in = reinterpret_cast<const std::uint8_t*>(x->data + static_cast<long>(row) * x->bytes_per_line);
            for (int col = 0; col < x->width; ++col, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        return image;
    }
    const Channel r = channel_of(x->red_mask), g = channel_of(x->green_mask), b = channel_of(x->blue_mask);
    for (int row = 0; row < x->height; ++row) {
        for (int col = 0; col < x->width; ++col, out += 3) {
            unsigned long p = XGetPixel(x, col, row);
            out[0] = scale((p & x->red_mask) >> r.shift, r);
            out[1] = scale((p & x->green_mask) >> g.shift, g);
            out[2] = scale((p & x->blue_mask) >> b.shift, b);
        }
    }
    return image;
}

}  // namespace

void trap_x_errors() { XSetErrorHandler(note_error); }

bool take_x_error() {
    bool e = g_error;
    g_error = false;
    return e;
}

std::optional<Rect> clip_to_screen(Display* display, const Rect& rect) {
    const long sw = DisplayWidth(display, DefaultScreen(display));
    const long sh = DisplayHeight(display, DefaultScreen(display));
    const long x0 = std::max(rect.x, 0L), y0 = std::max(rect.y, 0L);
    const long x1 = std::min(rect.x + rect.width, sw), y1 = std::min(rect.y + rect.height, sh);
    if (rect.width <= 0 || rect.height <= 0 || x1 <= x0 || y1 <= y0) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<Image> grab_rect(Display* display, const Rect& rect) {
    auto clipped = clip_to_screen(display, rect);
    if (!clipped) return std::nullopt;
    // Only TrueColor screens are read; the visual's masks describe the pixels.
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    if (visual->c_class != TrueColor && visual->c_class != DirectColor) return std::nullopt;
    take_x_error();
    XImage* x = XGetImage(display, DefaultRootWindow(display), static_cast<int>(clipped->x),
                          static_cast<int>(clipped->y), static_cast<unsigned>(clipped->width),
                          static_cast<unsigned>(clipped->height), AllPlanes, ZPixmap);
    if (!x || take_x_error()) {
        if (x) XDestroyImage(x);
        return std::nullopt;
    }
    if (!x->red_mask) {
        x->red_mask = visual->red_mask;
        x->green_mask = visual->green_mask;
        x->blue_mask = visual->blue_mask;
    }
    Image image = to_rgb(x);
    XDestroyImage(x);
    return image;
}

std::optional<Rect> window_frame(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    if (window == None || window == root) return std::nullopt;
    take_x_error();
    // Climb to the child of the root: the window manager's frame, or the
    // window itself when nothing framed it.
    Window top = window;
    for (;;) {
        Window root_return = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, top, &root_return, &parent, &children, &count) || take_x_error()) {
            return std::nullopt;
        }
        if (children) XFree(children);
        if (parent == root || parent == None) break;
        top = parent;
    }
    XWindowAttributes attr;
    if (!XGetWindowAttributes(display, top, &attr) || take_x_error()) return std::nullopt;
    if (attr.map_state != IsViewable) return std::nullopt;
    return Rect{attr.x, attr.y, attr.width + 2L * attr.border_width, attr.height + 2L * attr.border_width};
}

}  // namespace tools
