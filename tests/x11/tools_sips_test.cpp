// The "sips" stand-in: JPEG copies at the width asked for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using x11test::run;
using x11test::tool;

std::vector<std::string> convert(const std::string& quality, const std::string& width, const std::filesystem::path& in,
                                 const std::filesystem::path& out) {
    return {"-s", "format", "jpeg", "-s", "formatOptions", quality, "--resampleWidth", width, in.string(), "--out",
            out.string()};
}

bool is_jpeg(const std::filesystem::path& path) {
    const std::string bytes = test::read_text(path);
    return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

class SipsTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

TEST_F(SipsTest, MakesAJpegOfTheWidthAskedForAndASmallerOneOverIt) {
    const auto png = dir_ / "shot.png";
    x11test::write_pattern_png(png, 1600, 1000);
    const auto jpg = dir_ / "shot.jpg";

    auto r = run(tool("sips"), convert("35", "1280", png, jpg));
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, png.string() + "\n  " + jpg.string() + "\n");
    ASSERT_TRUE(is_jpeg(jpg));
    auto first = x11test::load_picture(jpg);
    EXPECT_EQ(first.width, 1280);
    EXPECT_EQ(first.height, 800);
    const auto first_size = std::filesystem::file_size(jpg);
    struct stat st {};
    ASSERT_EQ(::stat(jpg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second conversion goes onto the same path and replaces the file.
    r = run(tool("sips"), convert("25", "1024", png, jpg));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto second = x11test::load_picture(jpg);
    EXPECT_EQ(second.width, 1024);
    EXPECT_EQ(second.height, 640);
    EXPECT_LT(std::filesystem::file_size(jpg), first_size);
    // No working files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

TEST_F(SipsTest, EnlargesASmallPictureAndFlattensTransparencyOnWhite) {
    const auto png = dir_ / "small.png";
    x11test::write_pattern_png(png, 200, 100, /*alpha=*/true);
    const auto jpg = dir_ / "small.jpg";
    auto r = run(tool("sips"), convert("90", "400", png, jpg));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto p = x11test::load_picture(jpg);
    ASSERT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 200);
    const unsigned long left = p.at(50, 100);
    EXPECT_GE(left & 0xFF, 0xF0u);  // white, give or take the compression
    EXPECT_GE((left >> 8) & 0xFF, 0xF0u);
    EXPECT_GE((left >> 16) & 0xFF, 0xF0u);
}

TEST_F(SipsTest, ReadsAJpegAndKeepsTheSizeWithoutAWidth) {
    const auto png = dir_ / "a.png";
    x11test::write_pattern_png(png, 300, 200);
    const auto jpg = dir_ / "a.jpg";
    ASSERT_EQ(run(tool("sips"), {"-s", "format", "jpeg", png.string(), "--out", jpg.string()}).exit_code, 0);
    const auto again = dir_ / "b.jpg";
    auto r = run(tool("sips"), convert("low", "150", jpg, again));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(x11test::load_picture(again).width, 150);
    EXPECT_EQ(x11test::load_picture(jpg).width, 300);
}

TEST_F(SipsTest, FailsWithoutWritingOnBadInputOrArguments) {
    const auto png = dir_ / "ok.png";
    x11test::write_pattern_png(png, 64, 64);
    const auto text = dir_ / "not-a-picture.png";
    test::write_text(text, "hello");
    const auto out = dir_ / "out.jpg";
    const std::vector<std::vector<std::string>> cases = {
        convert("35", "1280", dir_ / "missing.png", out),
        convert("35", "1280", text, out),
        convert("101", "1280", png, out),
        convert("35", "0", png, out),
        convert("35", "wide", png, out),
        {"-s", "format", "tiff", png.string(), "--out", out.string()},
        {"--frobnicate", png.string(), "--out", out.string()},
        {"-s", "format", "jpeg", "--out", out.string()},
        convert("35", "1280", png, dir_ / "no-such-folder" / "out.jpg"),
    };
    for (const auto& args : cases) {
        auto r = run(tool("sips"), args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1) << args[args.size() > 3 ? 3 : 0];
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
