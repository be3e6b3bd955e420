// The "osascript" stand-in: alerts, the front-window query, the browsers' address
// query (answered with nothing), and nothing else.
#include <gtest/gtest.h>  // before Xlib

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <future>
#include <map>

#include "capture/browser_tab_url.hpp"
#include "capture/front_window.hpp"
#include "platform/linux/x11_window_system.hpp"
#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using x11test::run;
using x11test::RunResult;
using x11test::TestWindow;
using x11test::tool;

const std::string kFrontWindowScript(capture::front_window::kSystemEventsScript);

RunResult osascript(const std::string& script) { return run(tool("osascript"), {"-e", script}); }

class OsascriptTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_DISPLAY(); }

    // Starts the alert, waits for its window to be active, presses Return.
    RunResult answer_with_return(const std::string& script, const std::string& title) {
        auto result = std::async(std::launch::async, [&] { return osascript(script); });
        platform::x11::X11WindowSystem windows;
        const bool shown = x11test::wait_until([&] {
            auto active = windows.active_window();
            return active && active->title == title;
        });
        EXPECT_TRUE(shown) << "the alert did not come to the front";
        // The dialog may take the key focus a moment after it is in front:
        // press Return until it answers.
        Display* d = XOpenDisplay(nullptr);
        const KeyCode code = XKeysymToKeycode(d, XK_Return);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
            XFlush(d);
        } while (result.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready &&
                 std::chrono::steady_clock::now() < deadline);
        XCloseDisplay(d);
        return result.get();
    }
};

TEST_F(OsascriptTest, AnAlertGivesUpAfterItsTime) {
    auto r = osascript(
        R"(display alert "Screen Recording Required" message "Pellmarsh needs access." buttons {"Open System Settings", "OK"} default button "Open System Settings" giving up after 1)");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "button returned:, gave up:true\n");
}

TEST_F(OsascriptTest, ReturnChoosesTheDefaultButton) {
    auto r = answer_with_return(
        R"(display alert "Tracking Stopped \"now\"" message "Enable it." buttons {"Open System Settings", "OK"} default button "Open System Settings" giving up after 30)",
        "Tracking Stopped \"now\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "button returned:Open System Settings, gave up:false\n");
}

TEST_F(OsascriptTest, AnAlertWithoutATimeAnswersOnlyTheButton) {
    auto r = answer_with_return(R"(display alert "AI Classification Failed" message "Empty." buttons {"OK"} default button "OK")",
                                "AI Classification Failed");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "button returned:OK\n");
}

TEST_F(OsascriptTest, AnswersTheFrontWindowQueryFromTheWindowManager) {
    TestWindow::Options o;
    o.title = "Front for the script";
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    platform::x11::X11WindowSystem windows;
    auto active = windows.active_window();
    ASSERT_TRUE(active && active->frame);

    auto r = osascript(kFrontWindowScript);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto& f = *active->frame;
    EXPECT_EQ(r.out, "PellmarshX11Test\nFront for the script\n" + std::to_string(window.id()) + "\n" +
                         std::to_string(static_cast<long>(f.x)) + "," + std::to_string(static_cast<long>(f.y)) + "," +
                         std::to_string(static_cast<long>(f.width)) + "," +
                         std::to_string(static_cast<long>(f.height)) + "\n");
}

// The browsers' own scripting is not here: the question for the active tab's
// address is answered with nothing, as a browser without a window answers it.
TEST(OsascriptBrowser, AnswersTheTabAddressQueryWithNothing) {
    const char* const browsers[] = {"Safari",         "Arc",      "Google Chrome", "Brave Browser",
                                    "Opera",          "Vivaldi",  "Chromium",      "Microsoft Edge"};
    for (const char* browser : browsers) {
        const auto script = capture::browser_tab_url_script(browser);
        ASSERT_TRUE(script) << browser;
        for (const std::map<std::string, std::string>& env :
             {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"DISPLAY", ":4999"}}}) {
            auto r = run(tool("osascript"), {"-e", *script}, env);
            ASSERT_TRUE(r.finished) << browser;
            EXPECT_EQ(r.exit_code, 0) << browser << ": " << r.err;
            EXPECT_EQ(r.out, "") << browser;
            EXPECT_EQ(r.err, "") << browser;
        }
    }
}

TEST(OsascriptOther, FailsEveryOtherScriptWithAMessage) {
    const char* const scripts[] = {
        // The address query's shape, for an application that is no such browser.
        "tell application \"Terminal\"\n  try\n    if (count of windows) is 0 then return \"\"\n    return URL of "
        "active tab of front window\n  on error\n    return \"\"\n  end try\nend tell",
        // A browser asked something else.
        "tell application \"Chromium\"\n  try\n    if (count of windows) is 0 then return \"\"\n    return title of "
        "active tab of front window\n  on error\n    return \"\"\n  end try\nend tell",
        "tell application \"Chromium\" to quit",
        "return 1",
        "display dialog \"hi\"",
        "display alert",
        "display alert \"t\" buttons {\"A\", \"B\"} default button \"C\"",
        "display alert \"t\" giving up after soon",
        "display alert \"unclosed",
    };
    for (const char* script : scripts) {
        auto r = osascript(script);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1) << script;
        EXPECT_EQ(r.out, "") << script;
        EXPECT_EQ(r.err.rfind("osascript: ", 0), 0u) << r.err;
    }
    auto r = run(tool("osascript"), {});
    EXPECT_EQ(r.exit_code, 1);
}

TEST(OsascriptNoDisplay, AnAlertFailsAndTheQueryAnswersEmptyLines) {
    auto r = run(tool("osascript"), {"-e", "display alert \"t\""}, {{"DISPLAY", ":4999"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    r = run(tool("osascript"), {"-e", kFrontWindowScript}, {{"DISPLAY", ":4999"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "\n\n\n\n");
}

}  // namespace
