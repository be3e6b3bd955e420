// Application names from desktop entries (no display needed).
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/linux/x11_app_name.hpp"
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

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
        x11test::write_desktop_entry(dir / file, body);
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

// Browsers whose entry or class gives a longer name than the one they are
// known by elsewhere are named by the short one; nothing else is renamed.
TEST(X11AppNamesBrowsers, LongerBrowserNamesBecomeTheKnownOnes) {
    struct Case {
        const char* file;  // desktop entry, "" for none
        const char* body;
        const char* instance;
        const char* cls;
        const char* name;
    };
    const Case cases[] = {
        // Debian's entries, found by file name.
        {"firefox-esr.desktop", "Name=Firefox ESR\n", "Navigator", "firefox-esr", "Firefox"},
        {"chromium.desktop", "Name=Chromium Web Browser\nStartupWMClass=chromium\n", "chromium", "Chromium",
         "Chromium"},
        {"brave-browser.desktop", "Name=Brave Web Browser\n", "brave-browser", "Brave-browser", "Brave Browser"},
        // Found by StartupWMClass.
        {"vendor/org.mozilla.firefox_esr.desktop", "Name=Firefox ESR\nStartupWMClass=firefox-esr\n", "Navigator",
         "firefox-esr", "Firefox"},
        // No entry: the class, and the instance when there is no class.
        {"", "", "Navigator", "Firefox-esr", "Firefox"},
        {"", "", "chromium-browser", "Chromium-browser", "Chromium"},
        {"", "", "brave-browser", "Brave-browser", "Brave Browser"},
        {"", "", "chromium-browser", "", "Chromium"},
        // Case and white space around the whole name do not matter.
        {"chromium.desktop", "Name= CHROMIUM web browser \n", "chromium", "Chromium", "Chromium"},
        {"firefox-esr.desktop", "Name=firefox esr\n", "Navigator", "firefox-esr", "Firefox"},
        // Names that are known already stay as they are.
        {"firefox.desktop", "Name=Firefox\n", "Navigator", "firefox", "Firefox"},
        {"google-chrome.desktop", "Name=Google Chrome\n", "google-chrome", "Google-chrome", "Google Chrome"},
        {"", "", "chromium", "Chromium", "Chromium"},
        {"", "", "Navigator", "firefox", "firefox"},
        // Other programs, also with a browser's name inside theirs, are unchanged.
        {"firefox-esr.desktop", "Name=Firefox ESR Profile Manager\n", "Navigator", "firefox-esr",
         "Firefox ESR Profile Manager"},
        {"chromium.desktop", "Name=Chromium Web Browser (Kiosk)\n", "chromium", "Chromium",
         "Chromium Web Browser (Kiosk)"},
        {"", "", "firefox-esr-helper", "Firefox-esr-helper", "Firefox-esr-helper"},
        {"", "", "brave", "Brave-browser-nightly", "Brave-browser-nightly"},
        {"editor.desktop", "Name=Text Editor\n", "editor", "Editor", "Text Editor"},
    };
    for (const auto& c : cases) {
        test::TempDir apps;
        if (*c.file) x11test::write_desktop_entry(apps / c.file, c.body);
        AppNames names({apps.path()});
        const std::string what = std::string(c.file) + " " + c.body + c.instance + " " + c.cls;
        EXPECT_EQ(names.name_for(c.instance, c.cls, 1), c.name) << what;
        // The answer kept for the window's class is the same.
        EXPECT_EQ(names.name_for(c.instance, c.cls, 1), c.name) << what;
    }
}

TEST_F(X11AppNamesTest, WithoutAnyClassTheProcessNameStands) {
    AppNames names({first_.path()});
    const std::string comm = test::read_text("/proc/self/comm");
    EXPECT_EQ(names.name_for("", "", ::getpid()), comm.substr(0, comm.find('\n')));
    EXPECT_EQ(names.name_for("", "", std::nullopt), "");
}

TEST_F(X11AppNamesTest, AProcessNamedAsABrowserGetsTheKnownName) {
    AppNames names({first_.path()});
    std::promise<pid_t> named;
    std::promise<void> done;
    std::thread thread([&] {
        ::prctl(PR_SET_NAME, "firefox-esr");
        named.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        done.get_future().wait();
    });
    const pid_t tid = named.get_future().get();
    EXPECT_EQ(names.name_for("", "", tid), "Firefox");
    done.set_value();
    thread.join();
}

TEST_F(X11AppNamesTest, AClassWithAPathIsNoFileName) {
    entry(second_, "secret.desktop", "Name=Secret\n");
    std::filesystem::create_directories(first_ / "sub");
    AppNames names({first_.path() / "sub"});
    EXPECT_EQ(names.name_for("x", "../../" + second_.path().filename().string() + "/secret", 1),
              "../../" + second_.path().filename().string() + "/secret");
}

}  // namespace
