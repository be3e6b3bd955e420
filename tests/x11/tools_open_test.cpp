// The "open" stand-in hands addresses, files and folders to xdg-open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

using x11test::run;
using x11test::tool;

class OpenToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin_ / "");
        // A recording xdg-open that exits with the status in a file, if any.
        test::write_text(bin_ / "xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (dir_ / "calls").string() +
                             "\"\nexit $(cat \"" + (dir_ / "status").string() + "\" 2>/dev/null || echo 0)\n");
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
        std::filesystem::create_directories(dir_ / "docs");
        test::write_text(dir_ / "docs" / "report.pdf", "%PDF");
    }
    x11test::RunResult open(const std::vector<std::string>& args) {
        return run(tool("open"), args, {{"PATH", bin_.string() + ":/usr/bin:/bin"}});
    }
    std::string calls() {
        return std::filesystem::exists(dir_ / "calls") ? test::read_text(dir_ / "calls") : "";
    }
    test::TempDir dir_;
    std::filesystem::path bin_ = dir_ / "bin";
};

TEST_F(OpenToolTest, HandsEachTargetToXdgOpen) {
    struct Case {
        std::vector<std::string> args;
        std::string opened;
    };
    const std::string docs = (dir_ / "docs").string();
    const Case cases[] = {
        {{"https://share.example.org/r/abc?x=1"}, "https://share.example.org/r/abc?x=1"},
        {{docs + "/report.pdf"}, docs + "/report.pdf"},
        {{docs}, docs},
        {{"-R", docs + "/report.pdf"}, docs},
        {{"-R", docs + "/"}, dir_.path().string()},
        {{"mailto:someone@example.org"}, "mailto:someone@example.org"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir_ / "calls");
        auto r = open(c.args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(calls(), c.opened + "\n") << c.args.back();
    }
}

TEST_F(OpenToolTest, RefusesSystemSettingsAddressesAndMissingFiles) {
    const std::string missing = (dir_ / "nope.txt").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture"}, "open: "},
        {{"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}, "open: "},
        {{missing}, "The file " + missing + " does not exist.\n"},
        {{"-R", missing}, "The file " + missing + " does not exist.\n"},
        {{"-R", "https://example.org"}, "open: "},
        {{}, "usage: "},
        {{"-x", missing}, "open: "},
    };
    for (const auto& [args, err] : cases) {
        auto r = open(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind(err, 0), 0u) << r.err;
    }
    EXPECT_EQ(calls(), "");
}

TEST_F(OpenToolTest, PassesOnXdgOpensFailure) {
    test::write_text(dir_ / "status", "4");
    auto r = open({"https://example.org"});
    EXPECT_EQ(r.exit_code, 4);
}

}  // namespace
