// The X11 input monitor against a real server, driven by synthetic input.
#include <gtest/gtest.h>  // before Xlib


#include "platform/linux/x11_input_monitor.hpp"
#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using platform::InputEvent;
using platform::MouseButton;
using platform::x11::X11InputMonitor;
using x11test::wait_until;

class X11InputMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(input_.ok());
        monitor_ = std::make_unique<X11InputMonitor>();
        ASSERT_EQ(monitor_->source(), X11InputMonitor::Source::raw_events);
    }
    void TearDown() override { monitor_.reset(); }
    void key() { input_.key(); }
    void button(unsigned int b, bool down) { input_.button(b, down); }
    void move_to(int x, int y) { input_.move_to(x, y); }
    double idle(InputEvent e) { return monitor_->seconds_since_last(e); }

    x11test::SyntheticInput input_;
    std::unique_ptr<X11InputMonitor> monitor_;
};

TEST_F(X11InputMonitorTest, IdleTimesGrowWithoutInputAndAKeyResetsOnlyTheKeyboard) {
    const double before = idle(InputEvent::key_down);
    EXPECT_GE(before, 0.0);
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::key_down) > before + 0.3; }));
    const double mouse_before = idle(InputEvent::mouse_moved);

    key();
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::key_down) < 0.25; }));
    EXPECT_GT(idle(InputEvent::mouse_moved), mouse_before);
    EXPECT_GT(idle(InputEvent::left_mouse_down), 0.25);
}

TEST_F(X11InputMonitorTest, FollowsThePointerAndItsButtons) {
    // Over a window of our own, so that the window manager's desktop
    // bindings (menus, desktop switching) stay out of the way.
    x11test::TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    auto [cx, cy] = window.client_origin();
    const int x = cx + 40, y = cy + 30;

    // A move to where the pointer already is moves nothing; an earlier test
    // may have left it there.
    move_to(x - 9, y - 9);
    move_to(x, y);
    ASSERT_TRUE(wait_until([&] {
        auto p = monitor_->pointer_position();
        return p.x == x && p.y == y;
    }));
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::mouse_moved) < 1.0; }));

    button(1, true);
    ASSERT_TRUE(wait_until([&] { return monitor_->button_down(MouseButton::left); }));
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::left_mouse_down) < 1.0; }));
    EXPECT_FALSE(monitor_->button_down(MouseButton::right));
    button(1, false);
    ASSERT_TRUE(wait_until([&] { return !monitor_->button_down(MouseButton::left); }));

    button(3, true);
    ASSERT_TRUE(wait_until([&] { return monitor_->button_down(MouseButton::right); }));
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::right_mouse_down) < 1.0; }));
    button(3, false);
    ASSERT_TRUE(wait_until([&] { return !monitor_->button_down(MouseButton::right); }));

    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::scroll_wheel) > 0.3; }));
    button(5, true);
    button(5, false);
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::scroll_wheel) < 0.25; }));
    EXPECT_FALSE(monitor_->button_down(MouseButton::left));
}

TEST_F(X11InputMonitorTest, APointerMovedWithoutADeviceEventIsSeenAndCountsAsAMovement) {
    x11test::TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    auto [cx, cy] = window.client_origin();
    input_.warp_to(cx + 10, cy + 10);
    (void)monitor_->pointer_position();
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::mouse_moved) > 0.5; }));

    // A warp, as remote desktops and virtual machines move the pointer.
    input_.warp_to(cx + 60, cy + 45);
    const auto p = monitor_->pointer_position();
    EXPECT_EQ(p.x, cx + 60);
    EXPECT_EQ(p.y, cy + 45);
    EXPECT_LT(idle(InputEvent::mouse_moved), 0.5);

    // Reading a pointer that stayed put is no movement.
    ASSERT_TRUE(wait_until([&] { return idle(InputEvent::mouse_moved) > 0.5; }));
    (void)monitor_->pointer_position();
    EXPECT_GT(idle(InputEvent::mouse_moved), 0.5);
}

TEST(X11InputMonitorNoDisplay, CountsFromTheStartWithoutADisplay) {
    test::EnvVar no_display("DISPLAY", std::nullopt);
    X11InputMonitor monitor;
    EXPECT_EQ(monitor.source(), X11InputMonitor::Source::none);
    const double first = monitor.seconds_since_last(InputEvent::key_down);
    EXPECT_GE(first, 0.0);
    EXPECT_TRUE(wait_until([&] { return monitor.seconds_since_last(InputEvent::key_down) > first; }));
    EXPECT_FALSE(monitor.button_down(MouseButton::left));
    auto p = monitor.pointer_position();
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

}  // namespace
