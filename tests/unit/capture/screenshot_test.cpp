#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "capture/screenshot.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using capture::WindowBounds;
using Calls = std::vector<std::vector<std::string>>;

// Writes "PICTURE" into the last argument when the capture mode ($4) is `mode`,
// else fails as the system tool does.
std::string capture_only(const std::string& mode) {
    return "for a; do out=$a; done\n"
           "if [ \"$4\" = \"" + mode + "\" ]; then printf PICTURE > \"$out\"; exit 0; fi\n"
           "echo \"could not create image from window\" >&2; exit 1";
}

class CaptureScreenshot : public ::testing::Test {
protected:
    CaptureScreenshot() {
        // A moment of our own, so that tests running side by side never share a temporary path.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        clock.set_wall(util::time::system_clock().now());
        clock.advance(std::chrono::seconds(std::hash<std::string>{}(info->name()) % 1'000'000));
        path = capture::screenshot_temp_path(util::time::to_local(clock.now()));
    }
    ~CaptureScreenshot() override { fs::remove(path); }

    test::TimeZone zone{"UTC"};
    test::StandInTools tools;
    test::FakeClock clock;
    std::string path;
};

TEST(CaptureScreenshotPath, NamesTheLocalTimeToTheMillisecond) {
    test::TimeZone zone("Asia/Kolkata");
    const auto t = util::time::Instant(std::chrono::milliseconds(1'709'622'489'045));  // 2024-03-05 07:08:09.045 UTC
    EXPECT_EQ(capture::screenshot_temp_path(util::time::to_local(t)), "/tmp/tw_shot-20240305-123809-045.png");
}

TEST_F(CaptureScreenshot, WindowCaptureAnswersAtOnceWithAPrivateFile) {
    tools.add("screencapture", capture_only("-l"));
    auto shot = capture::capture_screenshot(4711, WindowBounds{0, 25, 1440, 875}, clock);
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_EQ(*shot, path);
    EXPECT_EQ(tools.calls("screencapture"), (Calls{{"-x", "-t", "png", "-l", "4711", path}}));
    EXPECT_EQ(test::read_text(path), "PICTURE");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CaptureScreenshot, FailedWindowCaptureWithoutBoundsNamesBothReasons) {
    tools.add("screencapture", capture_only("none"));
    auto shot = capture::capture_screenshot(4711, std::nullopt, clock);
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error(),
              "screencapture failed to capture focused window [focused window status Some(1): could not create image "
              "from window | no focused window bounds from System Events]");
    EXPECT_EQ(tools.calls("screencapture").size(), 1u);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CaptureScreenshot, NeitherNumberNorBoundsRunsNoTool) {
    tools.add("screencapture", capture_only("-l"));
    auto shot = capture::capture_screenshot(std::nullopt, std::nullopt, clock);
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error(),
              "screencapture failed to capture focused window [no AXWindowNumber for focused window | no focused "
              "window bounds from System Events]");
    EXPECT_TRUE(tools.calls("screencapture").empty());
}

TEST_F(CaptureScreenshot, SuccessWithoutAPictureFallsThroughToTheRectangle) {
    tools.add("screencapture", "for a; do out=$a; done\n[ \"$4\" = -R ] && printf PICTURE > \"$out\"\nexit 0");
    auto shot = capture::capture_screenshot(7, WindowBounds{-1280, 20, 300, 200}, clock);
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_EQ(*shot, path);
    EXPECT_EQ(tools.calls("screencapture"),
              (Calls{{"-x", "-t", "png", "-l", "7", path}, {"-x", "-t", "png", "-R", "-1280,20,300,200", path}}));
}

TEST_F(CaptureScreenshot, BothAttemptsFailingNameTheirStatusAndText) {
    tools.add("screencapture",
              "if [ \"$4\" = -l ]; then exit 0; fi\n"
              "printf '  could not create image from rect\\n\\n' >&2; kill -TERM $$");
    auto shot = capture::capture_screenshot(7, WindowBounds{5, 6, 70, 80}, clock);
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error(),
              "screencapture failed to capture focused window [focused window status Some(0):  | focused bounds "
              "5,6,70,80 status None: could not create image from rect]");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CaptureScreenshot, MissingToolIsReportedForEachAttempt) {
    testing::internal::CaptureStderr();
    auto shot = capture::capture_screenshot(7, WindowBounds{5, 6, 70, 80}, clock);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error(),
              "screencapture failed to capture focused window [focused window: screencapture timed out (10s) or "
              "failed to launch | focused bounds 5,6,70,80: screencapture timed out (10s) or failed to launch]");
}

TEST_F(CaptureScreenshot, RefusesAFilePlantedAtThePath) {
    test::TempDir elsewhere;
    const auto target = elsewhere / "target";
    test::write_text(target, "mine");
    fs::create_symlink(target, path);
    tools.add("screencapture", capture_only("-l"));

    auto shot = capture::capture_screenshot(7, std::nullopt, clock);
    ASSERT_FALSE(shot.ok());
    EXPECT_THAT(shot.error(), ::testing::StartsWith("screencapture failed to capture focused window [temporary file " +
                                                    path + ": File exists"));
    EXPECT_TRUE(tools.calls("screencapture").empty());
    EXPECT_EQ(test::read_text(target), "mine");
    EXPECT_TRUE(fs::is_symlink(path));
}

}  // namespace
