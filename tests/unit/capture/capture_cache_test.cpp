#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "capture/capture_cache.hpp"
#include "util/siphash.hpp"

namespace {

using namespace std::chrono_literals;
using capture::CaptureCache;
using capture::Ready;
using capture::Requested;

capture::CaptureCacheKey key(const std::string& app) { return capture::build_capture_cache_key(app, "t", "g", "grok", "m"); }

TEST(CaptureFingerprint, KnownVectors) {
    EXPECT_EQ(capture::cache_key_fingerprint(capture::build_capture_cache_key("a", "b", "c", "d", "e")),
              "e888c49a374efd51");
    EXPECT_EQ(capture::cache_key_fingerprint(capture::build_capture_cache_key("", "", "", "", "")), "3c2c325a5b82f7a4");
    // The same message as one piece.
    EXPECT_EQ(util::siphash13("a\xff" "b\xff" "c\xff" "d\xff" "e\xff"), 0xe888c49a374efd51ULL);
}

TEST(CaptureFingerprint, FieldsAreSeparatedAndEachCounts) {
    const auto base = capture::build_capture_cache_key("Code", "main.rs", "Study", "grok", "grok-3-mini");
    const std::string fp = capture::cache_key_fingerprint(base);
    EXPECT_EQ(fp, capture::cache_key_fingerprint(base));
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_LE(fp.size(), 16u);
    EXPECT_NE(fp[0], '0');
    // Moving bytes across a field boundary changes the fingerprint.
    EXPECT_NE(fp, capture::cache_key_fingerprint(capture::build_capture_cache_key("Codemain.rs", "", "Study", "grok",
                                                                                  "grok-3-mini")));
    EXPECT_NE(fp, capture::cache_key_fingerprint(capture::build_capture_cache_key("Code", "main.rsStudy", "", "grok",
                                                                                  "grok-3-mini")));
    // Every field takes part.
    for (int i = 0; i < 5; ++i) {
        auto other = base;
        std::string* fields[] = {&other.app, &other.window_title, &other.goal, &other.provider, &other.model};
        *fields[i] += "x";
        EXPECT_NE(capture::cache_key_fingerprint(other), fp) << "field " << i;
    }
}

TEST(CaptureFingerprint, ShortFormIsTheFirstEightDigitsOrAll) {
    EXPECT_EQ(capture::short_fingerprint("e888c49a374efd51"), "e888c49a");
    EXPECT_EQ(capture::short_fingerprint("abc"), "abc");
}

TEST(CaptureCachePrune, RequestedAndReadyBoundaries) {
    const auto now = util::time::Mono(100h);
    struct Case {
        const char* name;
        capture::CacheEntryState entry;
        bool stays;
    };
    const Case cases[] = {
        {"requested 34.999 s", Requested{now - 34999ms}, true},
        {"requested 35.000 s", Requested{now - 35s}, false},
        {"requested in the future", Requested{now + 60s}, true},
        {"ready 899.999 s", Ready{"relevant", "r", "l", now - 899999ms, 80, false}, true},
        {"ready 900.000 s", Ready{"relevant", "r", "l", now - 900s, 80, false}, false},
        {"ready in the future", Ready{"relevant", "r", "l", now + 5s, 80, false}, true},
    };
    for (const auto& c : cases) {
        CaptureCache cache;
        cache.emplace(key(c.name), c.entry);
        capture::prune_capture_cache(cache, now, 900s);
        EXPECT_EQ(cache.size(), c.stays ? 1u : 0u) << c.name;
    }
}

TEST(CaptureCachePrune, DropRequestedKeepsReadyEntries) {
    const auto now = util::time::Mono(100h);
    CaptureCache cache;
    cache.emplace(key("ready"), Ready{"relevant", "r", "l", now, 80, false});
    cache.emplace(key("requested"), Requested{now});
    capture::drop_requested_entries(cache);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Ready>(cache.at(key("ready"))));
    capture::drop_requested_entries(cache);
    EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
