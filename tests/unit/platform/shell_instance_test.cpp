// The single-instance claim and the helpers of the desktop shell that need
// no display.
#include <gtest/gtest.h>

#include <glib.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "platform/shell.hpp"
#include "support/test_support.hpp"

namespace {

constexpr std::string_view kApp = "com.pellmarsh.test";
constexpr std::string_view kSlot = "com.pellmarsh.test.one";

struct RuntimeDir {
    test::TempDir dir;
    test::EnvVar var{"XDG_RUNTIME_DIR", dir.path().string()};
};

// Runs the default main context until `done` or a generous deadline.
bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!done()) g_usleep(1000);
    }
    return true;
}

TEST(SingleInstance, ASecondLaunchAsksTheRunningCopyToShowItself) {
    RuntimeDir runtime;
    auto first = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_NE(*first, nullptr);
    int reopened = 0;
    (*first)->watch([&] { ++reopened; });

    auto second = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, nullptr);
    ASSERT_TRUE(pump_until([&] { return reopened == 1; }));

    auto third = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(*third, nullptr);
    ASSERT_TRUE(pump_until([&] { return reopened == 2; }));
}

// Copies on different slots share a runtime folder without meeting: each
// claims its own, none is shown another's window, and a launch asks only a
// copy of its own slot to show itself.
TEST(SingleInstance, SlotsInOneRuntimeFolderNeverMeet) {
    RuntimeDir runtime;
    auto one = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(one.ok() && *one) << (one.ok() ? "no lock" : one.error());
    int one_reopened = 0;
    (*one)->watch([&] { ++one_reopened; });
    auto two = platform::claim_single_instance(kApp, "com.pellmarsh.test.two");
    ASSERT_TRUE(two.ok() && *two) << (two.ok() ? "no lock" : two.error());
    int two_reopened = 0;
    (*two)->watch([&] { ++two_reopened; });
    EXPECT_NE((*one)->address(), (*two)->address());
    EXPECT_EQ(platform::instance_address(kApp, kSlot).value_or(""), (*one)->address());

    EXPECT_FALSE(platform::ask_to_show((*one)->address(), "com.pellmarsh.test.two"));
    EXPECT_FALSE(platform::ask_to_show((*two)->address(), kSlot));
    EXPECT_TRUE(platform::ask_to_show((*two)->address(), "com.pellmarsh.test.two"));
    ASSERT_TRUE(pump_until([&] { return two_reopened == 1; }));
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(one_reopened, 0);
    EXPECT_EQ(two_reopened, 1);
}

TEST(SingleInstance, TheSlotIsFreeAgainOnceTheRunningCopyLetsGo) {
    RuntimeDir runtime;
    auto first = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(first.ok() && *first);
    first->reset();
    auto again = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_NE(*again, nullptr);
}

TEST(SingleInstance, ASocketLeftByACrashedCopyDoesNotBlockTheNextStart) {
    RuntimeDir runtime;
    const auto path = runtime.dir / "com.pellmarsh.test.one.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays behind, nobody listens
    auto claim = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(claim.ok()) << claim.error();
    EXPECT_NE(*claim, nullptr);
}

TEST(SingleInstance, OnlyTheShowRequestShowsTheWindow) {
    RuntimeDir runtime;
    auto first = platform::claim_single_instance(kApp, kSlot);
    ASSERT_TRUE(first.ok() && *first);
    int reopened = 0;
    (*first)->watch([&] { ++reopened; });
    const auto path = runtime.dir / "com.pellmarsh.test.one.sock";
    auto send = [&](std::string_view text) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    };
    send("hello\n");
    send("show\n");
    ASSERT_TRUE(pump_until([&] { return reopened == 1; }));
    // One more round trip, so the first request has surely been read.
    send("show\n");
    ASSERT_TRUE(pump_until([&] { return reopened == 2; }));
}

TEST(SingleInstance, WithoutARuntimeFolderAPrivateFolderInTmpServes) {
    test::EnvVar unset("XDG_RUNTIME_DIR", std::nullopt);
    const std::string id = "com.pellmarsh.test-" + std::to_string(::getpid());
    {
        auto first = platform::claim_single_instance(id, kSlot);
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_NE(*first, nullptr);
        EXPECT_EQ((*first)->address(),
                  (std::filesystem::temp_directory_path() / (id + "-" + std::to_string(::getuid())) /
                   "com.pellmarsh.test.one.sock")
                      .string());
        auto second = platform::claim_single_instance(id, kSlot);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(*second, nullptr);
    }
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / (id + "-" + std::to_string(::getuid())));
}

TEST(RunWithStack, RunsTheTaskOnAThreadWithTheStackAskedFor) {
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = pthread_self();
    auto status = platform::run_with_stack(8u << 20, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
    });
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u << 20);
    EXPECT_THROW((void)platform::run_with_stack(1u << 20, [] { throw std::runtime_error("boom"); }), std::runtime_error);
}

}  // namespace
