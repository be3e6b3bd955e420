#include "x11_grab.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

// The first `rows` rows of `x` as RGB into `out`.
void copy_rgb(XImage* x, int rows, std::uint8_t* out) {
    const bool common = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xFF0000 &&
                        x->green_mask == 0xFF00 && x->blue_mask == 0xFF && std::endian::native == std::endian::little;
    if (common) {
        for (int row = 0; row < rows; ++row) {
            const auto* in = reinterpret_cast<const std::uint8_t*>(x->data + static_cast<long>(row) * x->bytes_per_line);
            int col = 0;
            // Four pixels (blue, green, red, unused) at a time into three words.
            for (; col + 4 <= x->width; col += 4, in += 16, out += 12) {
                std::uint32_t p[4];
                std::memcpy(p, in, sizeof p);
                const std::uint32_t w[3] = {
                    ((p[0] >> 16) & 0xFF) | (p[0] & 0xFF00) | ((p[0] & 0xFF) << 16) | ((p[1] >> 16) & 0xFF) << 24,
                    ((p[1] >> 8) & 0xFF) | (p[1] & 0xFF) << 8 | (p[2] & 0xFF0000) | ((p[2] >> 8) & 0xFF) << 24,
                    (p[2] & 0xFF) | (p[3] >> 8 & 0xFF00) | ((p[3] >> 8) & 0xFF) << 16 | (p[3] & 0xFF) << 24};
                std::memcpy(out, w, sizeof w);
            }
            for (; col < x->width; ++col, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        return;
    }
    const Channel r = channel_of(x->red_mask), g = channel_of(x->green_mask), b = channel_of(x->blue_mask);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < x->width; ++col, out += 3) {
            unsigned long p = XGetPixel(x, col, row);
            out[0] = scale((p & x->red_mask) >> r.shift, r);
            out[1] = scale((p & x->green_mask) >> g.shift, g);
            out[2] = scale((p & x->blue_mask) >> b.shift, b);
        }
    }
}

Image blank_image(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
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

namespace {

// Only TrueColor screens are read; the visual's masks describe the pixels.
Visual* true_colour_visual(Display* display) {
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    return visual->c_class == TrueColor || visual->c_class == DirectColor ? visual : nullptr;
}

// Images made by the server may leave the colour masks to the visual.
void take_masks(XImage* x, const Visual* visual) {
    if (!x->red_mask) {
        x->red_mask = visual->red_mask;
        x->green_mask = visual->green_mask;
        x->blue_mask = visual->blue_mask;
    }
}

// Rows per piece when the pixels come through shared memory: a segment of
// about a quarter megabyte, used again for each piece, stays in the caches
// and spares both sides from touching fresh memory for the whole picture.
constexpr long kSharedBytes = 256 * 1024;

}  // namespace

std::optional<Image> grab_rect_by_request(Display* display, const Rect& rect) {
    auto clipped = clip_to_screen(display, rect);
    Visual* visual = true_colour_visual(display);
    if (!clipped || !visual) return std::nullopt;
    take_x_error();
    XImage* x = XGetImage(display, DefaultRootWindow(display), static_cast<int>(clipped->x),
                          static_cast<int>(clipped->y), static_cast<unsigned>(clipped->width),
                          static_cast<unsigned>(clipped->height), AllPlanes, ZPixmap);
    if (!x || take_x_error()) {
        if (x) XDestroyImage(x);
        return std::nullopt;
    }
    take_masks(x, visual);
    Image image = blank_image(x->width, x->height);
    copy_rgb(x, x->height, image.rgb.data());
    XDestroyImage(x);
    return image;
}

// The server writes the pixels straight into a segment this process reads,
// a piece of rows at a time, instead of sending them over the connection.
std::optional<Image> grab_rect_shared(Display* display, const Rect& rect) {
    auto clipped = clip_to_screen(display, rect);
    Visual* visual = true_colour_visual(display);
    if (!clipped || !visual || !XShmQueryExtension(display)) return std::nullopt;
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const auto width = static_cast<unsigned>(clipped->width);
    // The line length decides how many rows a piece holds: ask for one row first.
    XShmSegmentInfo segment{};
    XImage* probe = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment, width, 1);
    if (!probe) return std::nullopt;
    const long rows = std::clamp<long>(kSharedBytes / std::max(1, probe->bytes_per_line), 1, clipped->height);
    XDestroyImage(probe);
    XImage* x = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment, width,
                                static_cast<unsigned>(rows));
    if (!x) return std::nullopt;
    segment.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(x->bytes_per_line) * x->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(x);
        return std::nullopt;
    }
    segment.shmaddr = static_cast<char*>(::shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
        ::shmctl(segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(x);
        return std::nullopt;
    }
    x->data = segment.shmaddr;
    segment.readOnly = False;
    take_x_error();
    // A server elsewhere, or one that may not open this process's segment, refuses here.
    bool attached = XShmAttach(display, &segment);
    XSync(display, False);
    attached = attached && !take_x_error();
    // The segment goes away once both sides have let go of it.
    ::shmctl(segment.shmid, IPC_RMID, nullptr);
    std::optional<Image> image;
    if (attached) {
        take_masks(x, visual);
        image = blank_image(static_cast<int>(clipped->width), static_cast<int>(clipped->height));
        const auto line = static_cast<std::size_t>(clipped->width) * 3;
        for (long top = 0; top < clipped->height && image; top += rows) {
            x->height = static_cast<int>(std::min(rows, clipped->height - top));  // the last piece may be shorter
            const bool got = XShmGetImage(display, DefaultRootWindow(display), x, static_cast<int>(clipped->x),
                                          static_cast<int>(clipped->y + top), AllPlanes);
            if (!got || take_x_error()) {
                image.reset();
                break;
            }
            copy_rgb(x, x->height, image->rgb.data() + line * static_cast<std::size_t>(top));
        }
        XShmDetach(display, &segment);
        XSync(display, False);
        take_x_error();
    }
    ::shmdt(segment.shmaddr);
    x->data = nullptr;
    XDestroyImage(x);
    return image;
}

std::optional<Image> grab_rect(Display* display, const Rect& rect) {
    if (auto image = grab_rect_shared(display, rect)) return image;
    return grab_rect_by_request(display, rect);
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
