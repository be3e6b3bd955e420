// classify_with_llm against the loopback fake service: every way it ends,
// with its verdict, its raw output and its line on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "llm/llm_classification.hpp"
#include "llm/llm_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"

using namespace std::chrono_literals;
using test::FakeReply;
namespace lc = llm_classification;

namespace {

const domain::input_telemetry::InputTelemetry kTelemetry{1.0, 2.0, 3.0, 4.0, 5.0, true};

std::string content_reply(const std::string& content) {
    return util::json::dump_compact(util::json::Value{{"content", content}});
}

struct Classified {
    lc::LlmClassificationResult result;
    std::string err;
};

class ClassifyTest : public ::testing::Test {
protected:
    test::FakeHttpServer server;
    test::EnvVar base{"PELLMARSH_API_BASE_URL", server.url()};
    test::EnvVar secret{"PELLMARSH_API_SECRET", "tok-abcdef123"};
    settings::AiSettings settings;  // mode "internal", provider "grok"
    lc::ClassificationOptions options{.total_timeout = 2s, .connect_timeout = 2s, .wall_clock = 5s};

    Classified classify() {
        testing::internal::CaptureStderr();
        Classified run;
        run.result = lc::classify_with_llm("Code", "main.rs", "Ship it", "fn main() {}", "Coding > Reviewing",
                                           kTelemetry, settings, options);
        run.err = testing::internal::GetCapturedStderr();
        return run;
    }

    std::string prompt() const {
        return lc::build_classification_prompt("Ship it", "Code", "main.rs", "fn main() {}", "Coding > Reviewing",
                                               kTelemetry);
    }
};

const std::string kAnswer =
    R"({"category":"relevant","reason":"Editing the program","activity_label":"Writing the main function","relevance_score":90,"human_signal":"human","human_confidence":80,"note":"x"})";
const std::string kVerdict =
    R"({"activity_label":"Writing the main function","category":"relevant","human_confidence":80,"human_signal":"human","reason":"Editing the program","relevance_score":90})";
const std::string kParseFailed =
    R"({"activity_label":"Parse failed - main.rs","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":0})";
const std::string kNetworkError =
    R"({"activity_label":"Network error","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"network error","relevance_score":0})";

std::string request_failed(const std::string& error) {
    return util::json::dump_compact(lc::request_failed_verdict(error));
}

TEST_F(ClassifyTest, SendsTheClassificationRequest) {
    server.push(FakeReply::json(200, content_reply(kAnswer)));
    auto run = classify();
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-abcdef123");
    auto body = util::json::parse(request.body);
    ASSERT_TRUE(body.ok());
    util::json::Ordered expected = {{"provider", "grok"},      {"model", "grok-4-1-fast-non-reasoning"},
                                    {"prompt", prompt()},      {"maxTokens", 160},
                                    {"jsonMode", true},        {"mode", "internal"}};
    EXPECT_EQ(request.body, util::json::dump_compact(expected));
    EXPECT_EQ(run.result.prompt, prompt());
}

TEST_F(ClassifyTest, SelfModeSendsTheTrimmedKeyAndNoSecret) {
    settings.mode = "self";
    settings.provider = "Anthropic";
    settings.self_api_key = "  sk-ant-0123456789  ";
    settings.self_models.anthropic = "claude-sonnet-4-20250514";
    server.push(FakeReply::json(200, content_reply(kAnswer)));
    classify();
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    util::json::Ordered expected = {{"provider", "anthropic"}, {"model", "claude-sonnet-4-20250514"},
                                    {"prompt", prompt()},      {"maxTokens", 160},
                                    {"jsonMode", true},        {"mode", "self"},
                                    {"apiKey", "sk-ant-0123456789"}};
    EXPECT_EQ(request.body, util::json::dump_compact(expected));
}

struct Scenario {
    const char* name;
    FakeReply reply;
    std::string verdict;
    std::string raw_output;
    std::string err;  // exact text on standard error
};

class ClassifyScenario : public ClassifyTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ClassifyScenario, EndsWithItsVerdict) {
    const auto& s = GetParam();
    server.push(s.reply);
    auto run = classify();
    EXPECT_EQ(util::json::dump_compact(run.result.value), s.verdict);
    EXPECT_EQ(run.result.raw_output, s.raw_output);
    EXPECT_EQ(run.result.prompt, prompt());
    EXPECT_EQ(run.err, s.err);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClassifyScenario,
    ::testing::Values(
        Scenario{"success", FakeReply::json(200, content_reply(kAnswer)), kVerdict, kAnswer, ""},
        Scenario{"fenced", FakeReply::json(200, content_reply("```json\n" + kAnswer + "\n```")), kVerdict,
                 "```json\n" + kAnswer + "\n```", ""},
        Scenario{"prose_wrapped", FakeReply::json(200, content_reply("Sure! " + kAnswer + " Anything else?")), kVerdict,
                 "Sure! " + kAnswer + " Anything else?", ""},
        Scenario{"negative_zero_score_is_an_integer",
                 FakeReply::json(200, content_reply(R"({"relevance_score":-0,"score":70,"activity_label":"Writing the main function"})")),
                 R"({"activity_label":"Writing the main function","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":0})",
                 R"({"relevance_score":-0,"score":70,"activity_label":"Writing the main function"})", ""},
        Scenario{"not_json", FakeReply::json(200, content_reply("I cannot tell.")), kParseFailed, "I cannot tell.",
                 "[LLM Parse] raw content (first 240 chars): I cannot tell.\n"},
        Scenario{"two_objects", FakeReply::json(200, content_reply("{\"a\":1}{\"b\":2}")), kParseFailed,
                 "{\"a\":1}{\"b\":2}", "[LLM Parse] raw content (first 240 chars): {\"a\":1}{\"b\":2}\n"},
        Scenario{"long_unparsable", FakeReply::json(200, content_reply(std::string(300, 'x') + "{")), kParseFailed,
                 std::string(300, 'x') + "{", "[LLM Parse] raw content (first 240 chars): " + std::string(240, 'x') + "\n"},
        Scenario{"error_on_2xx", FakeReply::json(200, R"({"error":"invalid api key"})"),
                 request_failed("invalid api key"), "", "[LLM Error] invalid api key\n"},
        Scenario{"error_on_5xx_network", FakeReply::json(500, R"({"error":"model overloaded"})"), kNetworkError, "",
                 "[LLM Error] model overloaded\n"},
        Scenario{"502_empty", FakeReply::json(502, ""), kNetworkError, "", "[LLM Error] HTTP 502 Bad Gateway\n"},
        Scenario{"503_json", FakeReply::json(503, "{}"), kNetworkError, "",
                 "[LLM Error] Pellmarsh API error HTTP 503 Service Unavailable\n"},
        Scenario{"500_json", FakeReply::json(500, "{}"),
                 request_failed("Pellmarsh API error HTTP 500 Internal Server Error"), "",
                 "[LLM Error] Pellmarsh API error HTTP 500 Internal Server Error\n"},
        Scenario{"null_content", FakeReply::json(200, R"({"content":"null"})"),
                 request_failed("Pellmarsh API returned empty output"), "",
                 "[LLM Error] Pellmarsh API returned empty output\n"},
        Scenario{"empty_content", FakeReply::json(200, R"({"content":""})"),
                 request_failed("Pellmarsh API returned empty output"), "",
                 "[LLM Error] Pellmarsh API returned empty output\n"},
        Scenario{"empty_body", FakeReply::json(200, ""), request_failed("HTTP 200 OK"), "",
                 "[LLM Error] HTTP 200 OK\n"},
        Scenario{"echoed_secret_masked", FakeReply::json(403, R"({"error":"bearer tok-abcdef123 refused"})"),
                 request_failed("bearer [redacted] refused"), "", "[LLM Error] bearer [redacted] refused\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ClassifyTest, MissingKeyInSelfModeSendsNothing) {
    settings.mode = "self";
    settings.self_api_key = " \t ";
    auto run = classify();
    EXPECT_EQ(util::json::dump_compact(run.result.value), util::json::dump_compact(lc::missing_key_verdict()));
    EXPECT_EQ(run.result.raw_output, "");
    EXPECT_EQ(run.result.prompt, prompt());
    EXPECT_EQ(run.err, "[LLM] Self-hosted API key missing \xE2\x80\x94 returning dummy result\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClassifyTest, StallBeyondTheWallClockGivesTheNetworkVerdict) {
    options.total_timeout = 60s;
    options.wall_clock = 250ms;
    server.push(FakeReply::failing(FakeReply::Fault::StallBeforeHeaders));
    auto run = classify();
    EXPECT_EQ(util::json::dump_compact(run.result.value), kNetworkError);
    EXPECT_EQ(run.result.raw_output, "");
    EXPECT_EQ(run.err, "[LLM] wall-clock timeout after 0.25s\n");
}

TEST_F(ClassifyTest, StallMidBodyPastTheClientTimeOutIsANetworkFailure) {
    options.total_timeout = 300ms;
    server.push(FakeReply::failing(FakeReply::Fault::StallMidBody, content_reply(kAnswer)));
    auto run = classify();
    EXPECT_EQ(util::json::dump_compact(run.result.value), kNetworkError);
    EXPECT_EQ(run.err.rfind("[LLM Error] Pellmarsh API response read failed: timed out", 0), 0u) << run.err;
}

TEST_F(ClassifyTest, RefusedConnectionIsANetworkFailure) {
    test::EnvVar refused("PELLMARSH_API_BASE_URL", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
    auto run = classify();
    EXPECT_EQ(util::json::dump_compact(run.result.value), kNetworkError);
    EXPECT_EQ(run.err.rfind("[LLM Error] Pellmarsh API request failed: ", 0), 0u) << run.err;
}

TEST_F(ClassifyTest, ResetConnectionIsANetworkFailure) {
    server.push(FakeReply::failing(FakeReply::Fault::ResetBeforeHeaders));
    auto run = classify();
    EXPECT_EQ(util::json::dump_compact(run.result.value), kNetworkError);
    EXPECT_EQ(run.err.rfind("[LLM Error] Pellmarsh API request failed: ", 0), 0u) << run.err;
}

TEST_F(ClassifyTest, InsecureBaseAddressIsAnOtherFailure) {
    test::EnvVar remote("PELLMARSH_API_BASE_URL", "http://proxy.example.com");
    auto run = classify();
    const std::string reason = run.result.value["reason"];
    EXPECT_EQ(reason.rfind("LLM request failed: Pellmarsh API request failed: PELLMARSH_API_BASE_URL", 0), 0u) << reason;
    EXPECT_FALSE(lc::is_recoverable_transport_failure(reason));
}

TEST_F(ClassifyTest, ClientBuildIsRetriedOnce) {
    int calls = 0;
    options.build_client = [&](const util::http::ClientOptions& o) -> util::Result<util::http::Client> {
        EXPECT_EQ(o.total_timeout, 2s);
        if (++calls == 1) return util::Error{"no handles left"};
        return util::http::Client::create(o);
    };
    server.push(FakeReply::json(200, content_reply(kAnswer)));
    auto run = classify();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(util::json::dump_compact(run.result.value), kVerdict);
    EXPECT_EQ(run.err, "[LLM] Client builder failed (no handles left); rebuilding with explicit timeouts\n");
}

TEST_F(ClassifyTest, ClientThatCannotBeBuiltKeepsTheCaptureForReplay) {
    options.build_client = [](const util::http::ClientOptions&) -> util::Result<util::http::Client> {
        return util::Error{"no handles left"};
    };
    auto run = classify();
    EXPECT_EQ(util::json::dump_compact(run.result.value), kNetworkError);
    EXPECT_EQ(run.err,
              "[LLM] Client builder failed (no handles left); rebuilding with explicit timeouts\n"
              "[LLM Error] no handles left\n");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
