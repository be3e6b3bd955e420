#include "llm/llm_client.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "util/json.hpp"
#include "util/text.hpp"

namespace llm_client {
namespace {

constexpr std::string_view kBaseUrlVariable = "PELLMARSH_API_BASE_URL";
constexpr std::string_view kRedacted = "[redacted]";
constexpr std::size_t kMinSecretLength = 8;

std::optional<std::string> env_text(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || !util::text::is_valid_utf8(raw)) return std::nullopt;
    return std::string(raw);
}

void replace_all(std::string& text, std::string_view needle) {
    if (needle.size() < kMinSecretLength) return;
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + kRedacted.size())) {
        text.replace(pos, needle.size(), kRedacted);
    }
}

util::Result<std::optional<std::string>> read_member(const util::json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) {
        return util::json::invalid_type(*it, "a string");
    }
    return std::optional<std::string>(it->get<std::string>());
}

using Completion = util::Result<LlmCompletionResult>;

std::optional<Completion> complete(const util::http::Client& client, const CompletionRequestBody& body,
                                   std::optional<std::chrono::steady_clock::time_point> give_up_at) {
    const std::string url = fmt::format("{}/v1/chat/completions", pellmarsh_api_base_url());
    const auto secret = pellmarsh_api_secret();
    auto mask = [&](std::string_view text) { return mask_secrets(text, secret, body.api_key); };
    auto fail = [&](std::string text) { return Completion(util::Error{mask(text)}); };

    if (auto secure = util::http::check_transport_security(url, kBaseUrlVariable); !secure) {
        return fail(fmt::format("Pellmarsh API request failed: {}", secure.error()));
    }

    util::http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back({"Content-Type", "application/json"});
    if (body.mode == "internal" && secret) request.headers.push_back({"Authorization", fmt::format("Bearer {}", *secret)});
    request.body = to_json(body);

    auto outcome = client.send(request, give_up_at);
    if (!outcome.ok()) {
        const auto& failure = outcome.failure();
        switch (failure.stage) {
            case util::http::Failure::Stage::Abandoned:
                return std::nullopt;
            case util::http::Failure::Stage::Request:
                return fail(fmt::format("Pellmarsh API request failed: {}", failure.description));
            case util::http::Failure::Stage::Read:
                return fail(fmt::format("Pellmarsh API response read failed: {}", failure.description));
        }
    }
    const auto& response = outcome.response();
    const std::string status = util::http::status_text(response.status, response.reason);

    CompletionResponseBody answer;
    if (auto parsed = parse_completion_response(response.text)) {
        answer = std::move(parsed).value();
    } else {
        answer.error = response.text.empty() ? fmt::format("HTTP {}", status) : response.text;
    }
    if (answer.error && !util::text::is_blank(*answer.error)) return fail(*answer.error);
    if (response.status < 200 || response.status > 299) return fail(fmt::format("Pellmarsh API error HTTP {}", status));

    std::string output = util::text::trim(answer.content.value_or(""));
    if (output.empty() || output == "null") return fail("Pellmarsh API returned empty output");
    return Completion(LlmCompletionResult{
        mask(output),
        mask(answer.provider.value_or(body.provider)),
        mask(answer.model.value_or(body.model)),
    });
}

}  // namespace

std::string pellmarsh_api_base_url() {
    std::string base = util::text::trim(env_text(kBaseUrlVariable.data()).value_or(PELLMARSH_API_DEFAULT_BASE_URL));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::optional<std::string> pellmarsh_api_secret() {
    std::string secret = util::text::trim(env_text("PELLMARSH_API_SECRET").value_or(""));
    if (secret.empty()) return std::nullopt;
    return secret;
}

CompletionRequestBody completion_body_for(const settings::AiSettings& settings, std::string prompt,
                                          std::uint32_t max_tokens) {
    CompletionRequestBody body;
    body.provider = util::text::to_lower(settings.provider);
    body.model = settings::resolved_llm_model(settings);
    body.prompt = std::move(prompt);
    body.max_tokens = max_tokens;
    body.json_mode = true;
    body.mode = settings.mode;
    if (settings.mode == "self") body.api_key = util::text::trim(settings.self_api_key);
    return body;
}

std::string to_json(const CompletionRequestBody& body) {
    util::json::Ordered object = util::json::Ordered::object();
    object["provider"] = body.provider;
    object["model"] = body.model;
    object["prompt"] = body.prompt;
    object["maxTokens"] = body.max_tokens;
    object["jsonMode"] = body.json_mode;
    object["mode"] = body.mode;
    if (body.api_key) object["apiKey"] = *body.api_key;
    return util::json::dump_compact(object);
}

util::Result<CompletionResponseBody> parse_completion_response(std::string_view text) {
    auto parsed = util::json::parse(text);
    if (!parsed) return util::Error{parsed.error()};
    const auto& value = *parsed;
    if (!value.is_object()) return util::json::invalid_type(value, "struct CompletionResponseBody");
    CompletionResponseBody body;
    std::pair<const char*, std::optional<std::string>*> members[] = {
        {"content", &body.content}, {"error", &body.error}, {"provider", &body.provider}, {"model", &body.model}};
    for (auto& [key, slot] : members) {
        auto member = read_member(value, key);
        if (!member) return util::Error{member.error()};
        *slot = std::move(member).value();
    }
    return body;
}

util::Result<LlmCompletionResult> send_llm_completion(const util::http::Client& client,
                                                      const CompletionRequestBody& body) {
    // Without a wall clock the call always comes back with an outcome.
    return *complete(client, body, std::nullopt);
}

std::optional<util::Result<LlmCompletionResult>> send_llm_completion(
    const util::http::Client& client, const CompletionRequestBody& body,
    std::chrono::steady_clock::time_point give_up_at) {
    return complete(client, body, give_up_at);
}

bool probe_api_connectivity(const ProbeOptions& options) {
    auto client = util::http::Client::create({.connect_timeout = options.connect_timeout,
                                              .total_timeout = options.total_timeout});
    if (!client) return false;
    util::http::Request request;
    request.method = "GET";
    request.url = fmt::format("{}/health", pellmarsh_api_base_url());
    request.read_body = false;
    auto outcome = client->send(request, std::chrono::steady_clock::now() + options.wall_clock);
    return outcome.ok();
}

std::string mask_secrets(std::string_view text, const std::optional<std::string>& secret,
                         const std::optional<std::string>& api_key) {
    std::string out(text);
    if (secret) replace_all(out, *secret);
    if (api_key) replace_all(out, *api_key);
    return out;
}

}  // namespace llm_client
