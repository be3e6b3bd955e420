// The "ocr" stand-in reads a rendered line of text.
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using x11test::run;
using x11test::tool;

TEST(OcrTool, ReadsARenderedLine) {
    test::TempDir dir;
    const auto png = dir / "line.png";
    x11test::write_text_png(png, "Pellmarsh reads this line of text 42");
    auto r = run(tool("ocr"), {png.string()});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Pellmarsh reads this line of text 42"), std::string::npos) << r.out;
}

TEST(OcrTool, ReadsAJpegToo) {
    test::TempDir dir;
    const auto png = dir / "line.png";
    x11test::write_text_png(png, "Focused work and study");
    const auto jpg = dir / "line.jpg";
    ASSERT_EQ(run(tool("sips"), {"-s", "format", "jpeg", "-s", "formatOptions", "90", png.string(), "--out",
                                 jpg.string()})
                  .exit_code,
              0);
    auto r = run(tool("ocr"), {jpg.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Focused work and study"), std::string::npos) << r.out;
}

TEST(OcrTool, FailsOnAMissingOrUnreadablePicture) {
    test::TempDir dir;
    const auto junk = dir / "junk.png";
    test::write_text(junk, "not a picture");
    for (const auto& path : {dir / "missing.png", junk}) {
        auto r = run(tool("ocr"), {path.string()});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ocr: cannot read the picture " + path.string() + "\n");
    }
    auto r = run(tool("ocr"), {});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
