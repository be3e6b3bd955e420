// The HTTP client against the loopback fake server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_http_server.hpp"
#include "util/http.hpp"

namespace http = util::http;
using namespace std::chrono_literals;
using test::FakeReply;
using Stage = http::Failure::Stage;

namespace {

http::Client make_client(std::chrono::milliseconds total = 2s, std::size_t max_body = http::ClientOptions::kDefaultMaxBodyBytes) {
    http::ClientOptions options;
    options.connect_timeout = 2s;
    options.total_timeout = total;
    options.max_body_bytes = max_body;
    auto client = http::Client::create(options);
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

TEST(HttpClient, SendsTheRequestAndReadsTheWholeResponse) {
    test::FakeHttpServer server;
    FakeReply reply = FakeReply::json(201, "{\"ok\":true}");
    reply.reason = "Made It";
    reply.headers.push_back({"X-Trace", "abc"});
    server.push(reply);

    http::Request request;
    request.method = "POST";
    request.url = server.url() + "/v1/things?x=1";
    request.headers = {{"Content-Type", "application/json"}, {"X-Custom", "yes"}};
    request.body = std::string(200 * 1024, 'b');  // large enough to tempt an Expect handshake
    auto outcome = make_client().send(request);

    ASSERT_TRUE(outcome.ok()) << outcome.failure().description;
    const auto& r = outcome.response();
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.reason, "Made It");
    EXPECT_EQ(r.header("x-trace"), "abc");
    EXPECT_EQ(r.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(r.text, "{\"ok\":true}");
    EXPECT_EQ(r.body, "{\"ok\":true}");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/things?x=1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("X-Custom"), "yes");
    EXPECT_EQ(seen[0].header_count("Expect"), 0u);
    EXPECT_EQ(seen[0].body, request.body);
}

TEST(HttpClient, GetSendsNoBody) {
    test::FakeHttpServer server;
    server.push(FakeReply::with_type(200, "text/plain", "pong"));
    auto outcome = make_client().send({.method = "GET", .url = server.url() + "/health"});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.response().text, "pong");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].body, "");
}

TEST(HttpClient, DoesNotFollowRedirects) {
    test::FakeHttpServer server;
    FakeReply redirect = FakeReply::with_type(302, "", "");
    redirect.headers.push_back({"Location", server.url() + "/elsewhere"});
    server.push(redirect);
    server.push(FakeReply::json(200, "{}"));
    auto outcome = make_client().send({.method = "GET", .url = server.url() + "/start"});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.response().status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, DecodesTheBodyByTheResponseCharset) {
    test::FakeHttpServer server;
    server.push(FakeReply::with_type(200, "application/json; charset=iso-8859-1", "{\"content\":\"caf\xE9\"}"));
    auto outcome = make_client().send({.method = "GET", .url = server.url()});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.response().text, "{\"content\":\"caf\xC3\xA9\"}");
}

TEST(HttpClient, BodyAboveTheBoundIsAReadFailure) {
    test::FakeHttpServer server;
    server.push(FakeReply::with_type(200, "text/plain", std::string(4096, 'x')));
    server.push(FakeReply::with_type(200, "text/plain", std::string(4097, 'x')));
    auto client = make_client(2s, 4096);
    auto at_bound = client.send({.method = "GET", .url = server.url()});
    ASSERT_TRUE(at_bound.ok());
    EXPECT_EQ(at_bound.response().body.size(), 4096u);
    auto above = client.send({.method = "GET", .url = server.url()});
    ASSERT_FALSE(above.ok());
    EXPECT_EQ(above.failure().stage, Stage::Read);
    EXPECT_NE(above.failure().description.find("4096"), std::string::npos);
}

TEST(HttpClient, HeadersOnlyRequestEndsWithoutWaitingForTheBody) {
    test::FakeHttpServer server;
    FakeReply stalled = FakeReply::failing(FakeReply::Fault::StallMidBody);
    stalled.status = 503;
    server.push(stalled);
    // The total time-out is long: only ending after the headers makes this return.
    auto outcome = make_client(60s).send({.method = "GET", .url = server.url() + "/health", .read_body = false});
    ASSERT_TRUE(outcome.ok()) << outcome.failure().description;
    EXPECT_EQ(outcome.response().status, 503);
    EXPECT_EQ(outcome.response().body, "");
}

TEST(HttpClient, RefusesAnInvalidHeaderBeforeSending) {
    test::FakeHttpServer server;
    auto outcome = make_client().send(
        {.method = "GET", .url = server.url(), .headers = {{"Authorization", "Bearer x\r\nX-Evil: 1"}}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().stage, Stage::Request);
    EXPECT_TRUE(server.requests().empty());
}

struct FailureCase {
    const char* name;
    FakeReply::Fault fault;
    Stage stage;
    const char* needle;  // a word the description must carry
};

class HttpClientFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailure, ReportsTheStageAndTheCause) {
    const auto& c = GetParam();
    test::FakeHttpServer server;
    server.push(FakeReply::failing(c.fault, std::string(2000, 'z')));
    auto outcome = make_client(400ms).send({.method = "POST", .url = server.url() + "/x", .body = "{}"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().stage, c.stage) << outcome.failure().description;
    EXPECT_NE(outcome.failure().description.find(c.needle), std::string::npos) << outcome.failure().description;
    // A body that fails still tells what status had arrived.
    EXPECT_EQ(outcome.failure().status, c.stage == Stage::Read ? 200 : 0);
    EXPECT_EQ(outcome.failure().reason, c.stage == Stage::Read ? "OK" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HttpClientFailure,
    ::testing::Values(FailureCase{"stall_before_headers", FakeReply::Fault::StallBeforeHeaders, Stage::Request, "timed out"},
                      FailureCase{"stall_mid_body", FakeReply::Fault::StallMidBody, Stage::Read, "timed out"},
                      FailureCase{"reset_before_headers", FakeReply::Fault::ResetBeforeHeaders, Stage::Request, "connection"},
                      FailureCase{"reset_mid_body", FakeReply::Fault::ResetMidBody, Stage::Read, "connection"},
                      FailureCase{"close_before_headers", FakeReply::Fault::CloseBeforeHeaders, Stage::Request, "connection"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HttpClient, RefusedPortIsAConnectFailure) {
    auto outcome = make_client().send({.method = "GET", .url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port())});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().stage, Stage::Request);
    EXPECT_NE(outcome.failure().description.find("connect"), std::string::npos) << outcome.failure().description;
}

TEST(HttpClient, TlsAgainstAPlainServerFailsTheHandshake) {
    test::FakeHttpServer server;
    auto url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto outcome = make_client().send({.method = "GET", .url = url});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().stage, Stage::Request);
    EXPECT_NE(outcome.failure().description.find("tls"), std::string::npos) << outcome.failure().description;
}

TEST(HttpClient, WallClockLimitAbandonsTheExchange) {
    test::FakeHttpServer server;
    server.push(FakeReply::failing(FakeReply::Fault::StallBeforeHeaders));
    auto give_up = std::chrono::steady_clock::now() + 300ms;
    auto outcome = make_client(60s).send({.method = "GET", .url = server.url()}, give_up);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().stage, Stage::Abandoned);
    EXPECT_GE(std::chrono::steady_clock::now(), give_up);
}

TEST(HttpClient, UnsupportedSchemeIsRefused) {
    auto outcome = make_client().send({.method = "GET", .url = "ftp://127.0.0.1/file"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().stage, Stage::Request);
    EXPECT_NE(outcome.failure().description.find("invalid address"), std::string::npos) << outcome.failure().description;
}

}  // namespace
