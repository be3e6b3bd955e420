#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "capture/screen_text.hpp"
#include "capture/screenshot_copy.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// 2024-03-05 07:08:09.045 UTC
const util::time::Instant kMoment{std::chrono::milliseconds(1'709'622'489'045)};

class StoreScreenshotCopy : public ::testing::Test {
protected:
    StoreScreenshotCopy() {
        png = (work / "capture.png").string();
        test::write_text(png, "PNG BYTES");
    }

    // A "sips" that writes `first` bytes on its first run and `second` on a later one.
    void sips_writing(std::size_t first, std::size_t second, const std::string& then = "exit 0") {
        tools.add("sips", "for a; do out=$a; done\n"
                          "if [ \"$6\" = 35 ]; then n=" + std::to_string(first) + "; else n=" + std::to_string(second) +
                              "; fi\n"
                              "head -c $n /dev/zero > \"$out\"\n" + then);
    }

    std::string jpg() const { return (dir / "shot-20240305-070809-045.jpg").string(); }
    Calls first_run() const { return {{"-s", "format", "jpeg", "-s", "formatOptions", "35", "--resampleWidth", "1280", png, "--out", jpg()}}; }

    test::TimeZone zone{"UTC"};
    test::TempHome home;
    test::TempDir work;
    test::StandInTools tools;
    test::FakeClock clock{kMoment};
    fs::path dir = home / ".tarnwick/screenshots";
    std::string png;
};

TEST_F(StoreScreenshotCopy, JpegOfExactlyTheThresholdIsKept) {
    sips_writing(102'400, 10);
    EXPECT_EQ(capture::store_screenshot_copy(png, clock), jpg());
    EXPECT_EQ(tools.calls("sips"), first_run());
    EXPECT_EQ(fs::file_size(jpg()), 102'400u);
    EXPECT_EQ(mode_of(jpg()), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(StoreScreenshotCopy, LargerJpegIsMadeAgainSmaller) {
    sips_writing(102'401, 50'000);
    EXPECT_EQ(capture::store_screenshot_copy(png, clock), jpg());
    Calls want = first_run();
    want.push_back({"-s", "format", "jpeg", "-s", "formatOptions", "25", "--resampleWidth", "1024", png, "--out", jpg()});
    EXPECT_EQ(tools.calls("sips"), want);
    EXPECT_EQ(fs::file_size(jpg()), 50'000u);
}

TEST_F(StoreScreenshotCopy, FailingConversionThatWroteAFileStillGivesTheJpeg) {
    sips_writing(100, 100, "exit 3");
    EXPECT_EQ(capture::store_screenshot_copy(png, clock), jpg());
}

TEST_F(StoreScreenshotCopy, FailingConversionWithoutAFileFallsBackToAPngCopy) {
    tools.add("sips", "echo 'Error: cannot convert' >&2; exit 1");
    const std::string stored = capture::store_screenshot_copy(png, clock);
    EXPECT_EQ(stored, (dir / "shot-20240305-070809-045.png").string());
    EXPECT_EQ(test::read_text(stored), "PNG BYTES");
    EXPECT_EQ(mode_of(stored), 0600u);
    EXPECT_EQ(tools.calls("sips").size(), 1u);
}

TEST_F(StoreScreenshotCopy, MissingSipsFallsBackToAPngCopy) {
    testing::internal::CaptureStderr();
    const std::string stored = capture::store_screenshot_copy(png, clock);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored, (dir / "shot-20240305-070809-045.png").string());
    EXPECT_EQ(test::read_text(stored), "PNG BYTES");
    EXPECT_FALSE(fs::exists(jpg()));
}

TEST_F(StoreScreenshotCopy, NoCopyWhenNeitherConversionNorCopyWorks) {
    tools.add("sips", "exit 1");
    EXPECT_EQ(capture::store_screenshot_copy((work / "missing.png").string(), clock), "");
}

TEST_F(StoreScreenshotCopy, AnOpenScreenshotsFolderIsMadePrivate) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    sips_writing(10, 10);
    EXPECT_EQ(capture::store_screenshot_copy(png, clock), jpg());
    EXPECT_EQ(mode_of(dir), 0700u);
}

class ReadScreenText : public ::testing::Test {
protected:
    std::string run(const std::string& body, std::string* printed = nullptr) {
        const auto program = work / "ocr";
        test::write_script(program, "printf '%s\\n' \"$#:$1\" > '" + (work / "args").string() + "'\n" + body);
        testing::internal::CaptureStderr();
        std::string text = capture::read_screen_text("/tmp/shot one.png", program);
        const std::string err = testing::internal::GetCapturedStderr();
        if (printed) *printed = err;
        return text;
    }
    test::TempDir work;
};

TEST_F(ReadScreenText, OutputIsTrimmedAndTheImageIsTheOnlyArgument) {
    EXPECT_EQ(run("printf '\\n\\n  Inbox (3)\\n\\n  Draft reply  \\n\\n'"), "Inbox (3)\n\n  Draft reply");
    EXPECT_EQ(test::read_text(work / "args"), "1:/tmp/shot one.png\n");
}

TEST_F(ReadScreenText, BlankOutputGivesEmptyText) { EXPECT_EQ(run("printf ' \\n\\t \\n'"), ""); }

TEST_F(ReadScreenText, FailureWithOnlyAnErrorTextIsSilent) {
    std::string printed;
    EXPECT_EQ(run("echo 'cannot read image' >&2; exit 2", &printed), "");
    EXPECT_EQ(printed, "");
}

TEST_F(ReadScreenText, MissingProgramPrintsTheOcrErrorLine) {
    testing::internal::CaptureStderr();
    const std::string text = capture::read_screen_text("/tmp/x.png", work / "nowhere" / "ocr");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "");
    EXPECT_THAT(printed, ::testing::HasSubstr("\n[OCR Error] ocr binary timed out or failed to launch \u2014 "));
}

TEST(LocateOcrProgram, PrefersTheBuildRootThenTheExecutableFolder) {
    test::TempDir root, exe;
    EXPECT_EQ(capture::locate_ocr_program(root.path(), exe.path()), root / "ocr");
    EXPECT_EQ(capture::locate_ocr_program(root.path(), std::nullopt), root / "ocr");
    test::write_script(exe / "ocr", "exit 0");
    EXPECT_EQ(capture::locate_ocr_program(root.path(), exe.path()), exe / "ocr");
    test::write_script(root / "ocr", "exit 0");
    EXPECT_EQ(capture::locate_ocr_program(root.path(), exe.path()), root / "ocr");
}

}  // namespace
