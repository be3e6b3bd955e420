// The AI proxy client against the loopback fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "llm/failure_reasons.hpp"
#include "llm/llm_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"

using namespace std::chrono_literals;
using test::FakeReply;

namespace {

util::http::Client make_client(std::chrono::milliseconds total = 2s) {
    auto client = util::http::Client::create({.connect_timeout = 2s, .total_timeout = total});
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

llm_client::CompletionRequestBody sample_body() {
    return {.provider = "grok", .model = "grok-3-mini", .prompt = "P", .max_tokens = 160, .json_mode = true,
            .mode = "internal"};
}

// A fake service at PELLMARSH_API_BASE_URL, no secret set.
class LlmClientTest : public ::testing::Test {
protected:
    test::FakeHttpServer server;
    test::EnvVar base{"PELLMARSH_API_BASE_URL", server.url()};
    test::EnvVar secret{"PELLMARSH_API_SECRET", std::nullopt};
};

TEST(LlmClientSettings, BaseAddressIsTrimmedAndLosesTrailingSlashes) {
    {
        test::EnvVar base("PELLMARSH_API_BASE_URL", std::nullopt);
        std::string expected = PELLMARSH_API_DEFAULT_BASE_URL;
        while (!expected.empty() && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(llm_client::pellmarsh_api_base_url(), expected);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"  https://proxy.example.com//  ", "https://proxy.example.com"},
        {"https://proxy.example.com/api/", "https://proxy.example.com/api"},
        {"\xE2\x80\x83https://p.example.com/\xC2\xA0", "https://p.example.com"},
        {" / / ", "/ "},
        {"   ", ""},
    };
    for (const auto& [raw, expected] : cases) {
        test::EnvVar base("PELLMARSH_API_BASE_URL", raw);
        EXPECT_EQ(llm_client::pellmarsh_api_base_url(), expected) << raw;
    }
}

TEST(LlmClientSettings, SecretIsTrimmedAndBlankMeansNone) {
    {
        test::EnvVar s("PELLMARSH_API_SECRET", std::nullopt);
        EXPECT_EQ(llm_client::pellmarsh_api_secret(), std::nullopt);
    }
    {
        test::EnvVar s("PELLMARSH_API_SECRET", " \t ");
        EXPECT_EQ(llm_client::pellmarsh_api_secret(), std::nullopt);
    }
    {
        test::EnvVar s("PELLMARSH_API_SECRET", "  tok-123  ");
        EXPECT_EQ(llm_client::pellmarsh_api_secret(), "tok-123");
    }
}

TEST(LlmClientBody, KeysInDeclaredOrderAndApiKeyOnlyWhenPresent) {
    auto body = sample_body();
    EXPECT_EQ(llm_client::to_json(body),
              R"({"provider":"grok","model":"grok-3-mini","prompt":"P","maxTokens":160,"jsonMode":true,"mode":"internal"})");
    body.mode = "self";
    body.api_key = "sk-user";
    EXPECT_EQ(llm_client::to_json(body),
              R"({"provider":"grok","model":"grok-3-mini","prompt":"P","maxTokens":160,"jsonMode":true,"mode":"self","apiKey":"sk-user"})");
}

TEST(LlmClientBody, BuiltFromTheSettings) {
    settings::AiSettings settings;
    settings.mode = "internal";
    settings.provider = "OpenAI";
    settings.self_api_key = "  sk-user  ";
    settings.self_models.openai = "gpt-4o";
    auto internal = llm_client::completion_body_for(settings, "prompt", 160);
    EXPECT_EQ(internal.provider, "openai");
    EXPECT_EQ(internal.model, "gpt-4o-mini");
    EXPECT_EQ(internal.api_key, std::nullopt);
    EXPECT_EQ(internal.max_tokens, 160u);
    EXPECT_TRUE(internal.json_mode);

    settings.mode = "self";
    auto self = llm_client::completion_body_for(settings, "prompt", 2000);
    EXPECT_EQ(self.mode, "self");
    EXPECT_EQ(self.model, "gpt-4o");
    EXPECT_EQ(self.api_key, "sk-user");

    settings.mode = "Self";
    EXPECT_EQ(llm_client::completion_body_for(settings, "prompt", 1).api_key, std::nullopt);
}

struct AuthCase {
    const char* name;
    const char* mode;
    std::optional<std::string> secret;
    std::optional<std::string> authorization;
};

TEST_F(LlmClientTest, SendsTheBodyAndAuthorizationOnlyInInternalModeWithASecret) {
    const AuthCase cases[] = {
        {"internal_with_secret", "internal", "  tok-abcdef123  ", "Bearer tok-abcdef123"},
        {"internal_blank_secret", "internal", "   ", std::nullopt},
        {"internal_no_secret", "internal", std::nullopt, std::nullopt},
        {"self_with_secret", "self", "tok-abcdef123", std::nullopt},
        {"capitalised_mode", "Internal", "tok-abcdef123", std::nullopt},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        test::EnvVar s("PELLMARSH_API_SECRET", c.secret);
        server.push(FakeReply::json(200, R"({"content":"ok"})"));
        auto body = sample_body();
        body.mode = c.mode;
        if (body.mode == "self") body.api_key = "sk-user-key";
        auto result = llm_client::send_llm_completion(make_client(), body);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
        ASSERT_TRUE(server.wait_for_requests(++sent));
        const auto request = server.requests().back();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.path, "/v1/chat/completions") << c.name;
        EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(request.header("Authorization"), c.authorization) << c.name;
        EXPECT_EQ(request.body, llm_client::to_json(body)) << c.name;
    }
}

TEST_F(LlmClientTest, BaseAddressWithBlanksAndSlashesReachesTheEndpoint) {
    test::EnvVar spaced("PELLMARSH_API_BASE_URL", "  " + server.url() + "//  ");
    server.push(FakeReply::json(200, R"({"content":"ok"})"));
    ASSERT_TRUE(llm_client::send_llm_completion(make_client(), sample_body()).ok());
    EXPECT_EQ(server.requests().at(0).path, "/v1/chat/completions");
}

struct AnswerCase {
    const char* name;
    FakeReply reply;
    // Success: the output, provider and model; failure: the error text.
    bool ok;
    std::string text;
    std::string provider = "grok";
    std::string model = "grok-3-mini";
};

FakeReply typed(int status, std::string type, std::string body) { return FakeReply::with_type(status, type, body); }

class LlmClientAnswer : public LlmClientTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LlmClientAnswer, TurnsTheAnswerIntoOutputOrOneErrorText) {
    const auto& c = GetParam();
    server.push(c.reply);
    auto result = llm_client::send_llm_completion(make_client(), sample_body());
    if (c.ok) {
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->output, c.text);
        EXPECT_EQ(result->provider, c.provider);
        EXPECT_EQ(result->model, c.model);
    } else {
        ASSERT_FALSE(result.ok()) << result->output;
        EXPECT_EQ(result.error(), c.text);
    }
}

const std::string kUtf16Body = std::string("\xFF\xFE", 2) + std::string("{\0\"\0c\0o\0n\0t\0e\0n\0t\0\"\0:\0\"\0\xE9\0\"\0}\0", 30);

INSTANTIATE_TEST_SUITE_P(
    Scenarios, LlmClientAnswer,
    ::testing::Values(
        AnswerCase{"success", FakeReply::json(200, R"({"content":"  hello \n","provider":"xai","model":"m1"})"), true, "hello", "xai", "m1"},
        AnswerCase{"success_names_nothing", FakeReply::json(200, R"({"content":"hi"})"), true, "hi"},
        AnswerCase{"provider_null_model_empty", FakeReply::json(200, R"({"content":"hi","provider":null,"model":""})"), true, "hi", "grok", ""},
        AnswerCase{"blank_error_ignored", FakeReply::json(200, R"({"content":" word ","error":"   "})"), true, "word"},
        AnswerCase{"white_space_around_object", FakeReply::json(200, "\n  {\"content\":\"ok\"}  \n"), true, "ok"},
        AnswerCase{"other_members_ignored", FakeReply::json(200, R"({"content":"ok","usage":{"tokens":3}})"), true, "ok"},
        AnswerCase{"error_on_2xx", FakeReply::json(200, R"({"content":"x","error":"  quota exceeded "})"), false, "  quota exceeded "},
        AnswerCase{"error_on_500", FakeReply::json(500, R"({"error":"  quota exceeded "})"), false, "  quota exceeded "},
        AnswerCase{"500_without_error", FakeReply::json(500, R"({"content":"x"})"), false, "Pellmarsh API error HTTP 500 Internal Server Error"},
        AnswerCase{"502_empty", FakeReply::json(502, ""), false, "HTTP 502 Bad Gateway"},
        AnswerCase{"503_empty", typed(503, "", ""), false, "HTTP 503 Service Unavailable"},
        AnswerCase{"503_json_error", FakeReply::json(503, R"({"error":"upstream down"})"), false, "upstream down"},
        AnswerCase{"503_json_empty", FakeReply::json(503, "{}"), false, "Pellmarsh API error HTTP 503 Service Unavailable"},
        AnswerCase{"404_html", typed(404, "text/html", "<html>nope</html>"), false, "<html>nope</html>"},
        AnswerCase{"content_word_null", FakeReply::json(200, R"({"content":"  null "})"), false, "Pellmarsh API returned empty output"},
        AnswerCase{"content_json_null", FakeReply::json(200, R"({"content":null})"), false, "Pellmarsh API returned empty output"},
        AnswerCase{"content_missing", FakeReply::json(200, "{}"), false, "Pellmarsh API returned empty output"},
        AnswerCase{"content_blank", FakeReply::json(200, R"({"content":" \n "})"), false, "Pellmarsh API returned empty output"},
        AnswerCase{"body_empty", FakeReply::json(200, ""), false, "HTTP 200 OK"},
        AnswerCase{"body_blank", typed(200, "text/plain", "  "), false, "Pellmarsh API returned empty output"},
        AnswerCase{"body_plain_text", typed(200, "text/plain", "upstream hiccup"), false, "upstream hiccup"},
        AnswerCase{"content_number", FakeReply::json(200, R"({"content":42})"), false, R"({"content":42})"},
        AnswerCase{"error_object", FakeReply::json(200, R"({"content":"x","error":{"m":1}})"), false, R"({"content":"x","error":{"m":1}})"},
        AnswerCase{"duplicate_member", FakeReply::json(200, R"({"content":"a","content":"b"})"), false, R"({"content":"a","content":"b"})"},
        AnswerCase{"trailing_text", FakeReply::json(200, R"({"content":"a"} more)"), false, R"({"content":"a"} more)"},
        AnswerCase{"array_body", FakeReply::json(200, R"(["a",null,"p","m"])"), false, R"(["a",null,"p","m"])"},
        AnswerCase{"latin1_charset", typed(200, "application/json; charset=ISO-8859-1", "{\"content\":\"caf\xE9\"}"), true, "caf\xC3\xA9"},
        AnswerCase{"utf8_bom", FakeReply::json(200, "\xEF\xBB\xBF{\"content\":\"bom\"}"), true, "bom"},
        AnswerCase{"utf16_bom", typed(200, "application/json; charset=iso-8859-1", kUtf16Body), true, "\xC3\xA9"},
        AnswerCase{"unknown_charset_is_utf8", typed(200, "application/json; charset=x-none", "{\"content\":\"\xC3\xA9\"}"), true, "\xC3\xA9"},
        AnswerCase{"invalid_bytes_replaced", FakeReply::json(200, "{\"content\":\"a\xFF" "b\"}"), true, "a\xEF\xBF\xBD" "b"}),
    [](const auto& p) { return std::string(p.param.name); });

struct TransportCase {
    const char* name;
    FakeReply::Fault fault;
    const char* prefix;
};

class LlmClientTransport : public LlmClientTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(LlmClientTransport, FailuresCarryTheirStageAndSortAsNetwork) {
    const auto& c = GetParam();
    server.push(FakeReply::failing(c.fault, std::string(4000, ' ') + R"({"content":"late"})"));
    auto result = llm_client::send_llm_completion(make_client(400ms), sample_body());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
    EXPECT_TRUE(llm_classification::is_network_failure_reason(result.error())) << result.error();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LlmClientTransport,
    ::testing::Values(
        TransportCase{"stall_before_headers", FakeReply::Fault::StallBeforeHeaders, "Pellmarsh API request failed: "},
        TransportCase{"stall_mid_body", FakeReply::Fault::StallMidBody, "Pellmarsh API response read failed: "},
        TransportCase{"reset_before_headers", FakeReply::Fault::ResetBeforeHeaders, "Pellmarsh API request failed: "},
        TransportCase{"reset_mid_body", FakeReply::Fault::ResetMidBody, "Pellmarsh API response read failed: "},
        TransportCase{"closed_without_answer", FakeReply::Fault::CloseBeforeHeaders, "Pellmarsh API request failed: "}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LlmClientTransportRefused, RefusedPortIsANetworkFailure) {
    test::EnvVar base("PELLMARSH_API_BASE_URL", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
    auto result = llm_client::send_llm_completion(make_client(), sample_body());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Pellmarsh API request failed: ", 0), 0u) << result.error();
    EXPECT_TRUE(llm_classification::is_network_failure_reason(result.error())) << result.error();
}

TEST_F(LlmClientTest, WallClockExpiryGivesNoOutcome) {
    server.push(FakeReply::failing(FakeReply::Fault::StallBeforeHeaders));
    auto outcome = llm_client::send_llm_completion(make_client(60s), sample_body(), std::chrono::steady_clock::now() + 300ms);
    EXPECT_FALSE(outcome.has_value());
}

TEST_F(LlmClientTest, OversizedBodyIsAReadFailure) {
    server.push(FakeReply::json(200, "{\"content\":\"" + std::string(5u << 20, 'a') + "\"}"));
    auto result = llm_client::send_llm_completion(make_client(), sample_body());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Pellmarsh API response read failed: ", 0), 0u) << result.error();
    EXPECT_FALSE(llm_classification::is_network_failure_reason(result.error())) << result.error();
}

TEST(LlmClientSafety, PlainHttpToARemoteHostIsRefusedBeforeSending) {
    const char* refused[] = {"http://proxy.example.com", "proxy.example.com", "  "};
    for (const char* base_url : refused) {
        test::EnvVar base("PELLMARSH_API_BASE_URL", base_url);
        test::EnvVar secret("PELLMARSH_API_SECRET", "tok-abcdef123");
        auto result = llm_client::send_llm_completion(make_client(), sample_body());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().rfind("Pellmarsh API request failed: PELLMARSH_API_BASE_URL must be an https:// address", 0), 0u)
            << result.error();
        EXPECT_FALSE(llm_classification::is_network_failure_reason(result.error())) << result.error();
    }
}

TEST_F(LlmClientTest, SecretsEchoedBackAreMasked) {
    test::EnvVar s("PELLMARSH_API_SECRET", "tok-abcdef123");
    server.push(FakeReply::json(401, R"({"error":"bad bearer tok-abcdef123"})"));
    auto internal = llm_client::send_llm_completion(make_client(), sample_body());
    ASSERT_FALSE(internal.ok());
    EXPECT_EQ(internal.error(), "bad bearer [redacted]");

    auto body = sample_body();
    body.mode = "self";
    body.api_key = "sk-user-0123456789";
    server.push(FakeReply::json(200, R"({"content":"key sk-user-0123456789 seen","model":"sk-user-0123456789"})"));
    auto self = llm_client::send_llm_completion(make_client(), body);
    ASSERT_TRUE(self.ok()) << self.error();
    EXPECT_EQ(self->output, "key [redacted] seen");
    EXPECT_EQ(self->model, "[redacted]");

    server.push(typed(500, "text/plain", "tok-abcdef123 / sk-user-0123456789"));
    auto plain = llm_client::send_llm_completion(make_client(), body);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "[redacted] / [redacted]");
}

TEST_F(LlmClientTest, SecretThatCannotBeAHeaderIsRefusedWithoutShowingIt) {
    test::EnvVar s("PELLMARSH_API_SECRET", "tok-abc\x01" "def");
    auto result = llm_client::send_llm_completion(make_client(), sample_body());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Pellmarsh API request failed: ", 0), 0u);
    EXPECT_EQ(result.error().find("tok-abc"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST(LlmClientMask, ShortTextsAreNotTreatedAsSecrets) {
    EXPECT_EQ(llm_client::mask_secrets("the cat sat", std::string("cat"), std::nullopt), "the cat sat");
    EXPECT_EQ(llm_client::mask_secrets("a12345678a12345678", std::string("12345678"), std::string("a1")),
              "a[redacted]a[redacted]");
}

TEST_F(LlmClientTest, ProbeCountsAnyAnswerAsOnline) {
    server.push(typed(503, "text/plain", "down"));
    server.push(typed(404, "", ""));
    EXPECT_TRUE(llm_client::probe_api_connectivity());
    EXPECT_TRUE(llm_client::probe_api_connectivity());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/health");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(LlmClientTest, ProbeIsOfflineWhenNothingAnswers) {
    server.push(FakeReply::failing(FakeReply::Fault::StallBeforeHeaders));
    EXPECT_FALSE(llm_client::probe_api_connectivity({.connect_timeout = 1s, .total_timeout = 10s, .wall_clock = 300ms}));
    test::EnvVar refused("PELLMARSH_API_BASE_URL", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
    EXPECT_FALSE(llm_client::probe_api_connectivity());
}

}  // namespace
