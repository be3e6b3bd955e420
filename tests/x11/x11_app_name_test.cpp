// Application names from desktop entries (no display needed).
#include <unistd.h>

#include "platform/linux/x11_app_name.hpp"
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

using platform::x11::AppNames;
using platform::x11::desktop_entry_name;

TEST(X11AppNameEntry, ReadsTheNameOfTheMainGroup) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nName=Files\n", "Files"},
        {"# comment\n[Desktop Entry]\nName[fr]=Fichiers\nName = Files \n", "Files"},
        {"[Desktop Entry]\nName=Line\\sone\\\\two\n", "Line one\\two"},
        {"[Desktop Action new]\nName=New Window\n[Desktop Entry]\nType=Application\n", std::nullopt},
        {"[Desktop Entry]\nName=Gone\nHidden=true\n", std::nullopt},
        {"[Desktop Entry]\nName=\n", std::nullopt},
        {"Name=Outside\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_entry_name(c.text), c.name) << c.text;
}

class X11AppNamesTest : public ::testing::Test {
protected:
    void entry(const test::TempDir& dir, const std::string& file, const std::string& body) {
        std::filesystem::create_directories((dir / file).parent_path());
        test::write_text(dir / file, "[Desktop Entry]\nType=Application\n" + body);
    }
    test::TempDir first_, second_;
};

TEST_F(X11AppNamesTest, FindsTheEntryByClassInstanceOrStartupClass) {
    entry(second_, "Exact.desktop", "Name=By Class\n");
    entry(second_, "lowered.desktop", "Name=By Lower-cased Class\n");
    entry(second_, "navigator.desktop", "Name=By Instance\n");
    entry(second_, "vendor/some-id.desktop", "Name=By Startup Class\nStartupWMClass=Windowed\n");
    AppNames names({first_.path(), second_.path()});
    EXPECT_EQ(names.name_for("inst", "Exact", 1), "By Class");
    EXPECT_EQ(names.name_for("inst", "Lowered", 1), "By Lower-cased Class");
    EXPECT_EQ(names.name_for("navigator", "Browser", 1), "By Instance");
    EXPECT_EQ(names.name_for("windowed", "Windowed", 1), "By Startup Class");
    EXPECT_EQ(names.name_for("nobody", "NoEntry", 1), "NoEntry");
    EXPECT_EQ(names.name_for("only-instance", "", 1), "only-instance");
}

TEST_F(X11AppNamesTest, TheEarlierFolderWinsAndAHiddenEntryCountsAsNone) {
    entry(first_, "app.desktop", "Name=User Copy\n");
    entry(second_, "app.desktop", "Name=System Copy\n");
    entry(first_, "hidden.desktop", "Name=Hidden\nHidden=true\n");
    entry(second_, "hidden.desktop", "Name=Behind It\n");
    AppNames names({first_.path(), second_.path()});
    EXPECT_EQ(names.name_for("x", "app", 1), "User Copy");
    EXPECT_EQ(names.name_for("x", "hidden", 1), "hidden");
}

TEST_F(X11AppNamesTest, WithoutAnyClassTheProcessNameStands) {
    AppNames names({first_.path()});
    const std::string comm = test::read_text("/proc/self/comm");
    EXPECT_EQ(names.name_for("", "", ::getpid()), comm.substr(0, comm.find('\n')));
    EXPECT_EQ(names.name_for("", "", std::nullopt), "");
}

TEST_F(X11AppNamesTest, AClassWithAPathIsNoFileName) {
    entry(second_, "secret.desktop", "Name=Secret\n");
    std::filesystem::create_directories(first_ / "sub");
    AppNames names({first_.path() / "sub"});
    EXPECT_EQ(names.name_for("x", "../../" + second_.path().filename().string() + "/secret", 1),
              "../../" + second_.path().filename().string() + "/secret");
}

}  // namespace
