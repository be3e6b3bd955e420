// Protocol errors on our connections fail the call, never the process,
// whether or not the toolkit has set up its own error handling.
#include <gtest/gtest.h>  // before Xlib

#include <X11/Xatom.h>
#include <gtk/gtk.h>

#include "platform/linux/x11_display.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using platform::x11::Connection;

// An id that no window of a fresh test server carries.
constexpr Window kNoSuchWindow = 0x7FFFF1;

void expect_reads_fail_quietly(Connection& c) {
    EXPECT_FALSE(platform::x11::read_long(c, kNoSuchWindow, XA_WM_NAME, XA_CARDINAL));
    EXPECT_FALSE(platform::x11::read_bytes(c, kNoSuchWindow, XA_WM_NAME, XA_STRING));
    EXPECT_FALSE(platform::x11::read_wm_name(c, kNoSuchWindow));
    EXPECT_FALSE(platform::x11::read_wm_class(c, kNoSuchWindow));
    // The connection still answers afterwards.
    EXPECT_TRUE(platform::x11::read_longs(c, c.root(), c.intern({"_NET_CLIENT_LIST_STACKING"})[0], XA_WINDOW));
}

TEST(X11Display, ReadsOfAMissingWindowFailAndTheConnectionGoesOn) {
    SKIP_WITHOUT_DISPLAY();
    auto c = Connection::open();
    ASSERT_TRUE(c);
    expect_reads_fail_quietly(*c);
    // Also once the toolkit has put its own handler in place.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto second = Connection::open();
    ASSERT_TRUE(second);
    expect_reads_fail_quietly(*c);
    expect_reads_fail_quietly(*second);
}

TEST(X11Display, NoConnectionWithoutADisplay) {
    EXPECT_FALSE(Connection::open(":4999"));
}

}  // namespace
