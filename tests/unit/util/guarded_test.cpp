#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/guarded.hpp"

TEST(Guarded, GetSetAndWithUnderTheLock) {
    auto g = util::make_guarded(std::string("a"));
    EXPECT_EQ(g->get(), "a");
    EXPECT_TRUE(g->set("b"));
    EXPECT_EQ(g->with([](std::string& s) { return s.size(); }), std::optional<std::size_t>(1));
    EXPECT_TRUE(g->with([](std::string& s) { s += "c"; }));
    EXPECT_EQ(g->get(), "bc");
    EXPECT_FALSE(g->failed());
}

TEST(Guarded, AHolderThatThrowsMarksTheLockFailedForGood) {
    auto g = util::make_guarded(std::uint64_t{15});
    auto other = util::make_guarded(std::uint64_t{1});
    EXPECT_THROW(g->with([](std::uint64_t& v) {
        v = 99;
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_TRUE(g->failed());
    EXPECT_EQ(g->get(), std::nullopt);
    EXPECT_FALSE(g->set(20));
    bool ran = false;
    EXPECT_FALSE(g->with([&](std::uint64_t&) { ran = true; }));
    EXPECT_EQ(g->with([&](std::uint64_t& v) { return v; }), std::nullopt);
    EXPECT_FALSE(ran);
    EXPECT_EQ(g->get(), std::nullopt);  // still failed later

    // Users that go on with the value as it stands still reach it.
    EXPECT_EQ(g->with_even_if_failed([](std::uint64_t& v) { return v; }), 99u);
    g->with_even_if_failed([](std::uint64_t& v) { v = 5; });
    EXPECT_EQ(g->with_even_if_failed([](std::uint64_t& v) { return v; }), 5u);
    EXPECT_EQ(g->get(), std::nullopt);

    // Other locks are not affected.
    EXPECT_EQ(other->get(), 1u);
}

TEST(Guarded, ThrowingInTheRecoveringAccessAlsoMarksFailed) {
    util::Guarded<int> g(3);
    EXPECT_THROW(g.with_even_if_failed([](int&) -> int { throw std::logic_error("x"); }), std::logic_error);
    EXPECT_TRUE(g.failed());
    g.mark_failed();
    EXPECT_TRUE(g.failed());
}

TEST(Guarded, ConcurrentHoldersSeeEveryUpdate) {
    auto g = util::make_guarded(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) g->with([](int& v) { ++v; });
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(g->get(), 4000);
}

TEST(Flag, CopiesShareOneBoolean) {
    util::Flag a = util::make_flag(false);
    util::Flag b = a;
    b->store(true);
    EXPECT_TRUE(a->load());
    EXPECT_TRUE(a->exchange(false));
    EXPECT_FALSE(b->load());
    EXPECT_NE(util::make_flag(false), a);
}
