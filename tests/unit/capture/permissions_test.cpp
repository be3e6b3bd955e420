// The Screen Recording permission: the four status shapes, the sorting of
// capture errors, the once-per-denial announcement, the alerts and the
// settings page through the recording stand-ins, and the one system request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/permissions.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

using permissions::ScreenCapturePermissionNotifier;
using permissions::ScreenCapturePermissionStatus;

// Events sent through an application handle, recorded.
struct EventLog {
    std::shared_ptr<platform::desktop::Link> link = std::make_shared<platform::desktop::Link>();
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> events =
        std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    EventLog() {
        link->set_observer([events = events](std::string_view e, std::string_view p) {
            events->emplace_back(std::string(e), std::string(p));
        });
    }
    platform::desktop::AppHandle handle() const { return platform::desktop::AppHandle(link); }
};

struct PermissionTest : ::testing::Test {
    std::shared_ptr<platform::fake::FakeScreenAccess> access = std::make_shared<platform::fake::FakeScreenAccess>();
    ScreenCapturePermissionNotifier notifier{access};
    EventLog log;
};

TEST_F(PermissionTest, TheFourShapesAsJson) {
    EXPECT_EQ(util::json::dump_compact(permissions::to_json(ScreenCapturePermissionStatus::granted_status())),
              R"({"granted":true,"message":"","settingsError":false,"transientError":false})");
    EXPECT_EQ(util::json::dump_compact(permissions::to_json(ScreenCapturePermissionStatus::permission_missing())),
              R"({"granted":false,"message":")" + std::string(permissions::kPermissionText) +
                  R"(","settingsError":false,"transientError":false})");
    EXPECT_EQ(util::json::dump_compact(permissions::to_json(ScreenCapturePermissionStatus::settings_error_status())),
              R"({"granted":false,"message":")" + std::string(permissions::kCaptureSettingsText) +
                  R"(","settingsError":true,"transientError":false})");
    EXPECT_EQ(util::json::dump_compact(permissions::to_json(ScreenCapturePermissionStatus::transient_status())),
              R"({"granted":false,"message":")" + std::string(permissions::kTransientCaptureText) +
                  R"(","settingsError":true,"transientError":true})");
    EXPECT_EQ(permissions::kPermissionText.size(), 195u);
    EXPECT_EQ(permissions::kCaptureSettingsText.size(), 262u);
    EXPECT_EQ(permissions::kTransientCaptureText.size(), 145u);
}

TEST_F(PermissionTest, CurrentStatusFromFlagsAndTheSystemCheck) {
    struct Case {
        bool blocked, settings, transient, system_grants;
        ScreenCapturePermissionStatus expected;
        int checks;
    };
    const Case cases[] = {
        {false, false, false, true, ScreenCapturePermissionStatus::granted_status(), 1},
        {false, false, false, false, ScreenCapturePermissionStatus::permission_missing(), 1},
        {true, true, true, true, ScreenCapturePermissionStatus::transient_status(), 0},
        {false, true, false, true, ScreenCapturePermissionStatus::settings_error_status(), 0},
        {true, false, false, true, ScreenCapturePermissionStatus::permission_missing(), 0},
    };
    for (const auto& c : cases) {
        access->granted = c.system_grants;
        access->checks = 0;
        EXPECT_EQ(notifier.current_status(c.blocked, c.settings, c.transient), c.expected)
            << c.blocked << c.settings << c.transient << c.system_grants;
        EXPECT_EQ(access->checks.load(), c.checks);
    }
}

TEST_F(PermissionTest, CaptureErrorsAreSortedByTheirWords) {
    struct Case {
        std::string error;
        bool transient;
        bool permission;
    };
    const std::string pre = "screencapture failed to capture focused window [";
    const Case cases[] = {
        {"", false, false},
        {pre + "focused window status Some(1): could not create image from window | no focused window bounds from "
               "System Events]",
         true, false},  // the missing bounds make it transient
        {pre + "focused window status Some(1): COULD NOT CREATE IMAGE FROM WINDOW | focused bounds 0,0,10,10 status "
               "Some(1): could not create image from rect]",
         false, true},
        {pre + "focused window status Some(1): x | focused bounds 1,2,3,4 status Some(1): y]", false, true},
        {pre + "focused window status Some(2): x | focused bounds 1,2,3,4 status Some(2): y]", false, false},
        {"screencapture failed status 1: denied", false, true},
        {pre + "no AXWindowNumber for focused window | no focused window bounds from System Events]", true, false},
        {pre + "focused window: screencapture timed out (10s) or failed to launch | focused bounds 1,2,3,4: "
               "screencapture timed out (10s) or failed to launch]",
         true, false},
        {"timed out while could not create image from rect", true, false},
        {"something else entirely", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permissions::is_transient_screen_capture_error(c.error), c.transient) << c.error;
        EXPECT_EQ(permissions::is_permission_type_capture_error(c.error), c.permission) << c.error;
    }
}

TEST_F(PermissionTest, ADenialIsAnnouncedOnceUntilTheStatusCommandFindsAccess) {
    const std::string denial = "screencapture failed status 1: could not create image from window";
    // Before the set-up step: the mark is set, nothing is sent.
    EXPECT_EQ(notifier.mark_denied_from_capture_error(denial), std::optional(true));
    EXPECT_TRUE(log.events->empty());
    notifier.denied = false;

    notifier.set_app_handle(log.handle());
    EXPECT_EQ(notifier.mark_denied_from_capture_error("no focused window bounds from System Events"), std::nullopt);
    EXPECT_EQ(notifier.mark_denied_from_capture_error(denial), std::optional(true));
    EXPECT_EQ(notifier.mark_denied_from_capture_error(denial), std::optional(false));
    ASSERT_EQ(log.events->size(), 1u);
    EXPECT_EQ(log.events->at(0).first, "screen-capture-permission-changed");
    EXPECT_EQ(log.events->at(0).second,
              util::json::dump_compact(permissions::to_json(ScreenCapturePermissionStatus::settings_error_status())));

    // The command finds capture granted: the next denial is announced again.
    permissions::CaptureFlags flags{util::make_flag(false), util::make_flag(false), util::make_flag(false)};
    int refreshed = 0;
    bool refreshed_with = false;
    auto status = permissions::get_screen_capture_permission_status(
        log.handle(), notifier, flags, true, [&](const platform::desktop::AppHandle&, bool tracking) {
            ++refreshed;
            refreshed_with = tracking;
        });
    EXPECT_TRUE(status.granted);
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(refreshed_with);
    EXPECT_FALSE(notifier.denied);
    EXPECT_EQ(notifier.mark_denied_from_capture_error(denial), std::optional(true));
    EXPECT_EQ(log.events->size(), 2u);

    // A status that is not granted leaves the mark alone.
    flags.screen_capture_blocked->store(true);
    status = permissions::get_screen_capture_permission_status(log.handle(), notifier, flags, false, nullptr);
    EXPECT_EQ(status, ScreenCapturePermissionStatus::permission_missing());
    EXPECT_TRUE(notifier.denied);
}

TEST_F(PermissionTest, BrokenHandleLockSendsNothingButStillAnswers) {
    notifier.set_app_handle(log.handle());
    notifier.break_handle_lock();
    EXPECT_FALSE(notifier.app_handle().has_value());
    EXPECT_TRUE(notifier.mark_denied_and_emit(ScreenCapturePermissionStatus::permission_missing()));
    notifier.emit_status(ScreenCapturePermissionStatus::granted_status());
    EXPECT_TRUE(log.events->empty());
}

TEST_F(PermissionTest, OneSystemRequestPerProcess) {
    permissions::reset_screen_recording_request_for_tests();
    permissions::request_screen_recording_access_once(*access);
    permissions::request_screen_recording_access_once(*access);
    permissions::request_screen_recording_access_once(*access);
    EXPECT_EQ(access->requests.load(), 1);
    EXPECT_TRUE(permissions::screen_recording_access_requested());
}

TEST(PermissionAlerts, AlertEscapesQuotesAndItsFirstButtonOpensTheSettings) {
    test::StandInTools tools;
    tools.add("osascript", "echo 'button returned:Open System Settings'");
    tools.add("open", "exit 1");
    permissions::show_screen_capture_alert("Say \"hi\"", "A \"quoted\" message");
    ASSERT_TRUE(test::wait_until([&] { return tools.calls("open").size() == 2; }));
    const auto scripts = tools.calls("osascript");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], (std::vector<std::string>{
                              "-e", "display alert \"Say \\\"hi\\\"\" message \"A \\\"quoted\\\" message\" buttons "
                                    "{\"Open System Settings\", \"OK\"} default button \"Open System Settings\" giving "
                                    "up after 30"}));
    EXPECT_EQ(tools.calls("open"), (std::vector<std::vector<std::string>>{
                                       {std::string(permissions::kPrimarySettingsAddress)},
                                       {std::string(permissions::kLegacySettingsAddress)}}));
}

TEST(PermissionAlerts, SettingsPageThroughTheSecondAddressOrTheFailureText) {
    test::StandInTools tools;
    tools.add("open", "case \"$1\" in *preference.security*) exit 0;; *) exit 1;; esac");
    EXPECT_TRUE(permissions::open_screen_recording_settings().ok());
    EXPECT_EQ(tools.calls("open").size(), 2u);

    test::StandInTools refusing;
    refusing.add("open", "exit 1");
    auto opened = permissions::open_screen_recording_settings();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "Could not open Screen Recording settings");
}

TEST(PermissionAlerts, OkAnswerOpensNothing) {
    test::StandInTools tools;
    tools.add("osascript", "echo 'button returned:OK'; touch \"$(dirname \"$0\")/../done\"");
    tools.add("open");
    permissions::show_permission_required_alert();
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(tools.bin() / ".." / "done"); }));
    const auto scripts = tools.calls("osascript");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0][1].find("display alert \"Screen Recording Required\""), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(tools.calls("open").empty());
}

}  // namespace
