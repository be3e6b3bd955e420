// Screen grabs of the stand-in tools: through memory shared with the server
// and by a plain request, the same pixels.
#include <gtest/gtest.h>  // before Xlib

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "x11/x11_test_support.hpp"
#include "x11_grab.hpp"

namespace {

// A colour for every column and band of rows, none like its neighbours.
unsigned long colour_at(int x, int y) {
    const auto band = static_cast<unsigned long>(y / 16);
    const auto col = static_cast<unsigned long>(x);
    return ((col * 37 + band * 11) & 0xFF) << 16 | ((col * 91 + band * 53) & 0xFF) << 8 | ((col * 13 + band * 29) & 0xFF);
}

// A window that no window manager moves, painted with `colour_at`.
class PaintedWindow {
public:
    PaintedWindow(Display* display, int x, int y, int width, int height) : display_(display) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        window_ = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect, &attrs);
        XSelectInput(display, window_, ExposureMask);
        XMapRaised(display, window_);
        XEvent ev;
        x11test::wait_until([&] { return XCheckTypedWindowEvent(display, window_, Expose, &ev) == True; });
        GC gc = XCreateGC(display, window_, 0, nullptr);
        for (int col = 0; col < width; ++col) {
            for (int top = 0; top < height; top += 16) {
                XSetForeground(display, gc, colour_at(col, top));
                XFillRectangle(display, window_, gc, col, top, 1, 16);
            }
        }
        XFreeGC(display, gc);
        XSync(display, False);
    }
    ~PaintedWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_;
};

unsigned long pixel(const tools::Image& image, int x, int y) {
    const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
    return static_cast<unsigned long>(p[0]) << 16 | static_cast<unsigned long>(p[1]) << 8 | p[2];
}

TEST(ScreenGrab, SharedMemoryAndPlainRequestGiveTheSamePixels) {
    SKIP_WITHOUT_DISPLAY();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    tools::trap_x_errors();
    {
        // An odd width (not a multiple of four pixels) and more rows than
        // one piece of the shared segment holds.
        constexpr int kX = 40, kY = 50, kWidth = 301, kHeight = 333;
        PaintedWindow window(display, kX, kY, kWidth, kHeight);
        struct Case {
            const char* name;
            tools::Rect rect;
            int left, top;  // window coordinates of the grab's first pixel
        };
        for (const Case& c : {Case{"the window", {kX, kY, kWidth, kHeight}, 0, 0},
                              Case{"a part inside", {kX + 7, kY + 250, 250, 83}, 7, 250},
                              Case{"a wide band of the screen", {kX, kY + 20, 1600, 300}, 0, 20}}) {
            auto shared = tools::grab_rect_shared(display, c.rect);
            auto requested = tools::grab_rect_by_request(display, c.rect);
            ASSERT_TRUE(shared) << c.name << ": the local server shares memory";
            ASSERT_TRUE(requested) << c.name;
            EXPECT_EQ(shared->width, requested->width) << c.name;
            EXPECT_EQ(shared->height, requested->height) << c.name;
            EXPECT_TRUE(shared->rgb == requested->rgb) << c.name;
            // And they are the painted pixels.
            for (int y = 0; y < std::min(shared->height, kHeight - c.top); y += 5) {
                for (int x = 0; x < std::min(shared->width, kWidth - c.left); x += 3) {
                    ASSERT_EQ(pixel(*shared, x, y), colour_at(x + c.left, y + c.top)) << c.name << " at " << x << "," << y;
                }
            }
        }
        // Clipped to the screen like the plain request.
        auto corner = tools::grab_rect_shared(display, tools::Rect{-30, -20, 50, 40});
        ASSERT_TRUE(corner);
        EXPECT_EQ(corner->width, 20);
        EXPECT_EQ(corner->height, 20);
        EXPECT_FALSE(tools::grab_rect_shared(display, tools::Rect{50000, 50000, 10, 10}));
    }
    XCloseDisplay(display);
}

}  // namespace
