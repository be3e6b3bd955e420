#pragma once
// The client of the AI proxy service: its address and bearer secret from the
// environment, and one completion call that turns the service's answer into
// the model's text or exactly one error text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/ai_settings.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace llm_client {

// PELLMARSH_API_BASE_URL (the build's default service address when unset or
// not valid UTF-8), trimmed, trailing "/" removed. Read at every call.
std::string pellmarsh_api_base_url();

// PELLMARSH_API_SECRET trimmed; nothing when unset or blank. Read at every call.
std::optional<std::string> pellmarsh_api_secret();

// The request body; written with its keys in this order.
struct CompletionRequestBody {
    std::string provider;
    std::string model;
    std::string prompt;
    std::uint32_t max_tokens = 0;
    bool json_mode = false;
    std::string mode;
    std::optional<std::string> api_key;  // left out of the JSON entirely when absent
};

// The body every caller sends for the given settings: the provider
// lower-cased, the model `resolved_llm_model` gives, the mode as stored, and
// the user's key (trimmed) only in mode "self".
CompletionRequestBody completion_body_for(const settings::AiSettings& settings, std::string prompt,
                                          std::uint32_t max_tokens);

// One compact JSON object: "provider", "model", "prompt", "maxTokens",
// "jsonMode", "mode" and, when present, "apiKey".
std::string to_json(const CompletionRequestBody& body);

// The answer body: each member absent or null counts as missing.
struct CompletionResponseBody {
    std::optional<std::string> content;
    std::optional<std::string> error;
    std::optional<std::string> provider;
    std::optional<std::string> model;
};

// Strict reading: one JSON object (white space around it only), each of the
// four members a string or null, no member twice; other members ignored.
util::Result<CompletionResponseBody> parse_completion_response(std::string_view text);

// A successful completion.
struct LlmCompletionResult {
    std::string output;  // the answer's content, trimmed
    std::string provider;
    std::string model;
};

// POSTs the body to "{base}/v1/chat/completions" with the caller's client.
// The error texts:
//   "Pellmarsh API request failed: {}"       no response (the client's description)
//   "Pellmarsh API response read failed: {}" the body could not be read
//   the answer's non-blank "error", or the whole body when it is unreadable
//   "HTTP {}"                                an unreadable empty body
//   "Pellmarsh API error HTTP {}"            a status outside 200-299
//   "Pellmarsh API returned empty output"    empty or "null" content
// A base address that is neither https nor plain http to a loopback host is
// refused before anything is sent. The bearer secret and the user's key
// never appear in a returned text.
util::Result<LlmCompletionResult> send_llm_completion(const util::http::Client& client,
                                                      const CompletionRequestBody& body);

// The same call under a wall clock: nothing comes back when `give_up_at`
// passes first, and the exchange is dropped.
std::optional<util::Result<LlmCompletionResult>> send_llm_completion(
    const util::http::Client& client, const CompletionRequestBody& body,
    std::chrono::steady_clock::time_point give_up_at);

// Time limits of the health probe.
struct ProbeOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(2)};
    std::chrono::milliseconds total_timeout{std::chrono::seconds(3)};
    std::chrono::milliseconds wall_clock{std::chrono::seconds(4)};
};

// GET "{base}/health" without a secret: true when any HTTP answer arrives,
// whatever its status; false on a transport failure or when time runs out.
bool probe_api_connectivity(const ProbeOptions& options = {});

// `text` with every occurrence of the bearer secret and of `api_key`
// replaced by "[redacted]". Texts shorter than 8 characters are not treated
// as secrets (masking them would garble ordinary text).
std::string mask_secrets(std::string_view text, const std::optional<std::string>& secret,
                         const std::optional<std::string>& api_key);

}  // namespace llm_client
