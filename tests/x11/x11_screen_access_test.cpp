// Screen access and the tool search path on Linux.
#include <gtest/gtest.h>

#include "platform/linux/x11_screen_access.hpp"
#include "platform/paths.hpp"
#include "platform/tool_path.hpp"
#include "support/test_support.hpp"
#include "x11/x11_test_support.hpp"

namespace {

TEST(X11ScreenAccess, GrantedWhenTheDisplayCanBeRead) {
    SKIP_WITHOUT_DISPLAY();
    platform::x11::X11ScreenAccess access;
    EXPECT_TRUE(access.has_access());
    access.request_access();
    EXPECT_TRUE(access.has_access());
}

TEST(X11ScreenAccess, NotGrantedWithoutADisplay) {
    test::EnvVar display("DISPLAY", ":4999");
    platform::x11::X11ScreenAccess access;
    EXPECT_FALSE(access.has_access());
    access.request_access();
    EXPECT_FALSE(access.has_access());
}

TEST(ToolPath, PutsTheProgramsFolderFirstOnce) {
    const std::string dir = platform::executable_path()->parent_path().string();
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        {"/usr/bin:/bin", dir + ":/usr/bin:/bin"},
        {"/usr/bin:" + dir + ":/bin", dir + ":/usr/bin:/bin"},
        {dir + ":/usr/bin::/bin:", dir + ":/usr/bin:/bin"},  // no empty entry (the working folder)
        {std::nullopt, dir + ":/usr/local/bin:/usr/bin:/bin"},
    };
    for (const auto& c : cases) {
        test::EnvVar path("PATH", c.before);
        platform::prepare_tool_path();
        EXPECT_EQ(std::string(std::getenv("PATH")), c.after) << c.before.value_or("(unset)");
    }
}

}  // namespace
