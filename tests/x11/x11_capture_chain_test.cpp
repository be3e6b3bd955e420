// One capture's road through the real tools on a live display: the front
// window, its picture, the kept JPEG copy and the text on it.
#include <gtest/gtest.h>  // before Xlib

#include <unistd.h>

#include <memory>
#include <vector>

#include "capture/front_window.hpp"
#include "capture/screen_text.hpp"
#include "capture/screenshot.hpp"
#include "capture/screenshot_copy.hpp"
#include "platform/linux/x11_window_system.hpp"
#include "platform/tool_path.hpp"
#include "platform/tool_runner.hpp"
#include "support/test_support.hpp"
#include "tracking/window_activity.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using x11test::TestWindow;

class CaptureChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        platform::prepare_tool_path();  // the stand-ins of this build first
    }
    test::EnvVar path_{"PATH", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt};
    test::TempHome home_;
};

TEST_F(CaptureChainTest, CapturesKeepsAndReadsTheFrontWindow) {
    TestWindow::Options o;
    o.title = "Chain window";
    o.width = 900;
    o.height = 160;
    o.rgb = 0xFFFFFF;
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    window.draw_text("Quarterly budget review notes");

    const capture::ActiveWindow front = capture::get_active_window();
    EXPECT_EQ(front.app, "PellmarshX11Test");
    EXPECT_EQ(front.title, "Chain window");
    EXPECT_EQ(front.window_number, static_cast<std::int64_t>(window.id()));
    ASSERT_TRUE(front.bounds);
    EXPECT_GT(front.bounds->width, 900u);

    auto shot = capture::capture_screenshot(front.window_number, front.bounds);
    ASSERT_TRUE(shot) << shot.error();
    auto picture = x11test::load_picture(*shot);
    EXPECT_EQ(picture.width, static_cast<int>(front.bounds->width));
    EXPECT_EQ(picture.height, static_cast<int>(front.bounds->height));

    const std::string kept = capture::store_screenshot_copy(*shot);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(std::filesystem::path(kept).extension(), ".jpg");
    EXPECT_EQ(x11test::load_picture(kept).width, 1280);  // the asked width, as the tool contract has it

    const std::string text = capture::read_screen_text(*shot, x11test::tool("ocr"));
    EXPECT_NE(text.find("Quarterly budget review notes"), std::string::npos) << text;
    std::filesystem::remove(*shot);
}

TEST_F(CaptureChainTest, FallsBackToTheRectangleAndNamesBothFailures) {
    TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    const capture::ActiveWindow front = capture::get_active_window();
    ASSERT_TRUE(front.bounds);

    // A window number that no longer exists: the rectangle still works.
    auto shot = capture::capture_screenshot(1, front.bounds);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(x11test::load_picture(*shot).width, static_cast<int>(front.bounds->width));
    std::filesystem::remove(*shot);

    auto failed = capture::capture_screenshot(1, capture::WindowBounds{60000, 60000, 10, 10});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "screencapture failed to capture focused window [focused window status Some(1): could not create "
              "image from window | focused bounds 60000,60000,10,10 status Some(1): could not create image from "
              "rect]");
}

TEST_F(CaptureChainTest, AWindowWithoutAProcessIdIsReadThroughTheScript) {
    TestWindow::Options o;
    o.set_pid = false;
    o.title = "Scripted window";
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    const capture::ActiveWindow front = capture::get_active_window();
    EXPECT_EQ(front.app, "PellmarshX11Test");
    EXPECT_EQ(front.title, "Scripted window");
    EXPECT_EQ(front.window_number, static_cast<std::int64_t>(window.id()));
    EXPECT_TRUE(front.bounds);
}

// A browser's window, named by its desktop entry, is counted per site: the
// front window's name and title through the key of the window's activity,
// with the browsers that can be asked for their address asked through the
// "osascript" stand-in, which answers none.
TEST_F(CaptureChainTest, ABrowserWindowIsCountedPerSite) {
    test::TempDir apps;
    const std::pair<const char*, const char*> entries[] = {
        {"firefox-esr.desktop", "Name=Firefox ESR\n"},
        {"chromium.desktop", "Name=Chromium Web Browser\nStartupWMClass=chromium\n"},
        {"brave-browser.desktop", "Name=Brave Web Browser\n"},
    };
    for (const auto& [file, body] : entries) {
        x11test::write_desktop_entry(apps / file, body);
    }
    platform::x11::X11WindowSystem windows({apps.path()});
    struct Case {
        const char* instance;
        const char* cls;
        const char* title;  // as the browser titles its window
        const char* key;
    };
    const Case cases[] = {
        {"Navigator", "firefox-esr", "Release notes \u2014 docs.example.com \u2014 Mozilla Firefox",
         "Firefox+docs.example.com"},
        {"chromium", "Chromium", "Top stories | news.example.org - Chromium", "Chromium+news.example.org"},
        {"chromium", "Chromium", "New Tab - Chromium", "Chromium+unknown"},
        {"brave-browser", "Brave-browser", "Weather - forecast.example.net - Brave", "Brave+forecast.example.net"},
        {"chromium-browser", "Chromium-browser", "www.example.com - Chromium", "Chromium+example.com"},
    };
    // All windows stay open, so that none takes the number of one gone.
    std::vector<std::unique_ptr<TestWindow>> open;
    for (const auto& c : cases) {
        TestWindow::Options o;
        o.instance = c.instance;
        o.cls = c.cls;
        o.title = c.title;
        open.push_back(std::make_unique<TestWindow>(o));
        TestWindow& window = *open.back();
        ASSERT_TRUE(window.wait_managed()) << c.title;
        ASSERT_TRUE(window.activate()) << c.title;
        const capture::ActiveWindow front = capture::get_active_window(windows, platform::run_osascript);
        EXPECT_EQ(front.title, c.title);
        testing::internal::CaptureStderr();
        const std::string key = tracking::window_app_key(front.app, front.title);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(key, c.key) << front.app;
        EXPECT_EQ(printed, "") << c.title;
    }
}

}  // namespace
