// The offline queue: replacement in place, the 200 bound, when a probe is due,
// a broken lock, and the health probe against the fake proxy (any answer
// counts, a refused connection does not).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "llm/offline_queue.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using llm_offline_queue::LlmOfflineQueue;
using llm_offline_queue::PendingLlmJob;

PendingLlmJob job(const std::string& fingerprint, const std::string& app = "App") {
    PendingLlmJob j;
    j.fingerprint = fingerprint;
    j.app = app;
    j.trigger = "interval";
    return j;
}

std::vector<std::string> fingerprints(const LlmOfflineQueue& q) {
    std::vector<std::string> out;
    for (const auto& j : q.snapshot()) out.push_back(j.fingerprint);
    return out;
}

TEST(OfflineQueue, StartsOnlineEmptyAndUnprobed) {
    LlmOfflineQueue q;
    EXPECT_FALSE(q.offline());
    EXPECT_EQ(q.len(), 0u);
    EXPECT_FALSE(q.probe_due(util::time::Mono(1h)));
    EXPECT_FALSE(q.take_oldest().has_value());
}

TEST(OfflineQueue, SameFingerprintReplacesTheJobInPlaceAndMarksOffline) {
    LlmOfflineQueue q;
    q.enqueue(job("a"));
    q.enqueue(job("b"));
    q.enqueue(job("c"));
    q.set_online();
    q.enqueue(job("b", "Newer"));
    EXPECT_EQ(fingerprints(q), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(q.snapshot()[1].app, "Newer");
    EXPECT_TRUE(q.offline());
    EXPECT_TRUE(q.contains_fingerprint("b"));
    EXPECT_FALSE(q.contains_fingerprint("B"));
    // Copies share the state.
    LlmOfflineQueue copy = q;
    EXPECT_EQ(copy.take_oldest()->fingerprint, "a");
    EXPECT_EQ(q.len(), 2u);
}

TEST(OfflineQueue, HoldsAtMostTwoHundredDroppingTheOldest) {
    LlmOfflineQueue q;
    for (int i = 0; i < 205; ++i) q.enqueue(job("j" + std::to_string(i)));
    EXPECT_EQ(q.len(), 200u);
    const auto fps = fingerprints(q);
    EXPECT_EQ(fps.front(), "j5");
    EXPECT_EQ(fps.back(), "j204");
    // Replacing keeps the length.
    q.enqueue(job("j100"));
    EXPECT_EQ(q.len(), 200u);
}

TEST(OfflineQueue, ProbeIsDueWhenOfflineAndThirtyWholeSecondsPassed) {
    LlmOfflineQueue q;
    const auto t0 = util::time::Mono(10h);
    q.enqueue(job("a"));
    EXPECT_TRUE(q.probe_due(t0));  // never probed
    q.record_probe(t0);
    EXPECT_FALSE(q.probe_due(t0 + 29900ms));
    EXPECT_TRUE(q.probe_due(t0 + 30s));
    EXPECT_FALSE(q.probe_due(t0 - 5s));  // a probe time after now counts as no time passed
    q.forget_probe();
    EXPECT_TRUE(q.probe_due(t0 + 1s));
    q.set_online();
    EXPECT_FALSE(q.probe_due(t0 + 1h));
}

TEST(OfflineQueue, BrokenLockReadsEmptyDropsJobsAndReportsAProbeDue) {
    LlmOfflineQueue q;
    q.enqueue(job("a"));
    q.break_lock();
    EXPECT_EQ(q.len(), 0u);
    EXPECT_FALSE(q.contains_fingerprint("a"));
    EXPECT_FALSE(q.take_oldest().has_value());
    // Offline: a probe is always due, and no probe time can be recorded.
    q.record_probe(util::time::Mono(1h));
    EXPECT_TRUE(q.probe_due(util::time::Mono(1h)));
    // A job given now is dropped without marking the queue offline.
    q.set_online();
    q.enqueue(job("b"));
    EXPECT_FALSE(q.offline());
    EXPECT_FALSE(q.probe_due(util::time::Mono(1h)));
}

TEST(OfflineQueue, ProbeAnswersTrueForAnyHttpAnswerAndFalseWhenRefused) {
    test::FakeHttpServer proxy;
    test::EnvVar base("PELLMARSH_API_BASE_URL", proxy.url());
    for (int status : {200, 404, 503}) {
        proxy.set_fallback_for("/health", test::FakeReply::json(status, "{}"));
        EXPECT_TRUE(llm_offline_queue::probe_network_connectivity("grok")) << status;
    }
    const auto health = proxy.requests_for("/health");
    ASSERT_EQ(health.size(), 3u);
    EXPECT_EQ(health[0].method, "GET");
    EXPECT_FALSE(health[0].header("Authorization").has_value());

    proxy.set_down(true);
    EXPECT_FALSE(llm_offline_queue::probe_network_connectivity("grok"));
    proxy.set_down(false);
    EXPECT_TRUE(llm_offline_queue::probe_network_connectivity("grok"));
    EXPECT_EQ(proxy.requests_for("/health").size(), 4u);
}

TEST(FakeProxy, RepliesPerPathBeforeTheSharedScript) {
    test::FakeHttpServer proxy;
    proxy.set_fallback(test::FakeReply::json(200, R"({"content":"shared"})"));
    proxy.set_fallback_for("/health", test::FakeReply::json(503, "{}"));
    proxy.push_for("/v1/chat/completions", test::FakeReply::json(200, R"({"content":"first"})"));
    auto client = util::http::Client::create({});
    ASSERT_TRUE(client.ok());
    auto get = [&](const std::string& path) {
        util::http::Request r;
        r.method = "GET";
        r.url = proxy.url() + path;
        auto out = client->send(r, std::chrono::steady_clock::now() + 5s);
        return out.ok() ? std::to_string(out.response().status) + " " + out.response().body : std::string("failed");
    };
    EXPECT_EQ(get("/health"), "503 {}");
    EXPECT_EQ(get("/v1/chat/completions"), R"(200 {"content":"first"})");
    EXPECT_EQ(get("/v1/chat/completions"), R"(200 {"content":"shared"})");
    EXPECT_EQ(proxy.requests_for("/v1/chat/completions").size(), 2u);
}

}  // namespace
