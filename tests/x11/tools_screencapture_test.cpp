// The "screencapture" stand-in against a real server.
#include <gtest/gtest.h>  // before Xlib

#include <sys/stat.h>

#include "platform/linux/x11_window_system.hpp"
#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using x11test::Picture;
using x11test::run;
using x11test::TestWindow;
using x11test::tool;

class ScreencaptureTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_DISPLAY(); }
    test::TempDir dir_;
};

TEST_F(ScreencaptureTest, CapturesAWindowWithItsFrameToAPng) {
    TestWindow window;
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    platform::x11::X11WindowSystem windows;
    auto active = windows.active_window();
    ASSERT_TRUE(active && active->frame);

    const auto path = dir_ / "window.png";
    auto r = run(tool("screencapture"), {"-x", "-t", "png", "-l", std::to_string(window.id()), path.string()});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    Picture p = x11test::load_picture(path);
    ASSERT_GT(p.width, 0) << "not a readable picture";
    // The picture is the frame the window system reports for the window.
    EXPECT_EQ(p.width, static_cast<int>(active->frame->width));
    EXPECT_EQ(p.height, static_cast<int>(active->frame->height));
    auto [cx, cy] = window.client_origin();
    const int ox = cx - static_cast<int>(active->frame->x), oy = cy - static_cast<int>(active->frame->y);
    EXPECT_EQ(p.at(ox + 10, oy + 10), window.options().rgb);
    EXPECT_EQ(p.at(ox + window.options().width - 10, oy + window.options().height - 10), window.options().rgb);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScreencaptureTest, CapturesARectangleAndClipsItToTheScreen) {
    TestWindow::Options o;
    o.rgb = 0xD04020;
    TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());
    auto [cx, cy] = window.client_origin();

    const auto inside = dir_ / "inside.png";
    const std::string rect = std::to_string(cx + 20) + "," + std::to_string(cy + 20) + ",40,30";
    auto r = run(tool("screencapture"), {"-x", "-t", "png", "-R", rect, inside.string()});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Picture p = x11test::load_picture(inside);
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 30);
    for (int y = 0; y < p.height; y += 7) {
        for (int x = 0; x < p.width; x += 7) EXPECT_EQ(p.at(x, y), o.rgb) << x << "," << y;
    }

    // A rectangle that reaches past the top-left corner keeps its on-screen part.
    const auto corner = dir_ / "corner.png";
    r = run(tool("screencapture"), {"-x", "-t", "png", "-R", "-30,-20,50,40", corner.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    p = x11test::load_picture(corner);
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(p.height, 20);
}

TEST_F(ScreencaptureTest, OverwritesAnExistingFileInPlaceKeepingItsMode) {
    const auto path = dir_ / "existing.png";
    test::write_text(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    auto r = run(tool("screencapture"), {"-x", "-t", "png", "-R", "0,0,16,16", path.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(x11test::load_picture(path).width, 16);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

struct Failure {
    const char* name;
    std::vector<std::string> args;  // the output path is appended
    std::map<std::string, std::string> env;
    int exit_code;
    const char* err;  // expected standard error (a prefix)
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class ScreencaptureFailureTest : public ScreencaptureTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(ScreencaptureFailureTest, FailsWithTheExpectedStatusAndTextAndWritesNothing) {
    const Failure& f = GetParam();
    const auto path = dir_ / "out.png";
    std::vector<std::string> args = f.args;
    args.push_back(path.string());
    auto r = run(tool("screencapture"), args, f.env);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, f.exit_code);
    EXPECT_EQ(r.err.rfind(f.err, 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Screencapture, ScreencaptureFailureTest,
    ::testing::Values(
        Failure{"no_such_window", {"-x", "-t", "png", "-l", "1"}, {}, 1, "could not create image from window\n"},
        Failure{"window_id_not_a_number", {"-x", "-t", "png", "-l", "12ab"}, {}, 1,
                "could not create image from window\n"},
        Failure{"rect_off_screen", {"-x", "-t", "png", "-R", "50000,50000,10,10"}, {}, 1,
                "could not create image from rect\n"},
        Failure{"rect_empty", {"-x", "-t", "png", "-R", "0,0,0,10"}, {}, 1, "could not create image from rect\n"},
        Failure{"window_without_display", {"-x", "-t", "png", "-l", "4711"}, {{"DISPLAY", ":4999"}}, 1,
                "could not create image from window\n"},
        Failure{"rect_without_display", {"-x", "-t", "png", "-R", "0,0,10,10"}, {{"DISPLAY", ":4999"}}, 1,
                "could not create image from rect\n"},
        Failure{"rect_malformed", {"-x", "-t", "png", "-R", "1,2,3"}, {}, 2, "screencapture: "},
        Failure{"other_format", {"-x", "-t", "jpg", "-R", "0,0,10,10"}, {}, 2, "screencapture: "},
        Failure{"unknown_option", {"-q"}, {}, 2, ""},
        Failure{"both_window_and_rect", {"-l", "1", "-R", "0,0,1,1"}, {}, 2, "usage: "}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ScreencaptureTest, RefusesToWriteThroughASymbolicLink) {
    const auto target = dir_ / "target.txt";
    test::write_text(target, "keep me");
    const auto link = dir_ / "link.png";
    std::filesystem::create_symlink(target, link);
    auto r = run(tool("screencapture"), {"-x", "-t", "png", "-R", "0,0,8,8", link.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(test::read_text(target), "keep me");
}

}  // namespace
