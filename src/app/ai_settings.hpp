#pragma once
// How the language model is reached: ".tarnwick_settings.json" in the home
// folder, with the user's own provider key kept in the platform's secret store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace app {

struct SelfProviderModels {
    std::string grok = "grok-4-1-fast-non-reasoning";
    std::string openai = "gpt-4o-mini";
    std::string anthropic = "claude-haiku-4-5";
    friend bool operator==(const SelfProviderModels&, const SelfProviderModels&) = default;
};

struct AiSettings {
    std::string mode = "internal";
    std::string provider = "grok";
    std::string self_api_key;
    SelfProviderModels self_models;
    friend bool operator==(const AiSettings&, const AiSettings&) = default;
};

std::string default_self_model_anthropic();

util::Result<AiSettings> ai_settings_from_json(const util::json::Value& value);
util::json::Ordered ai_settings_to_json(const AiSettings& settings);

std::string clamp_self_model(std::string_view provider, std::string_view model);
void sanitize_self_models(AiSettings& settings);
std::string resolved_llm_model(const AiSettings& settings);

std::optional<std::filesystem::path> ai_settings_path();

// Never fails: any problem gives the defaults record (with the stored key
// where there is one).
AiSettings load_ai_settings(platform::SecretStore& secrets);
AiSettings load_ai_settings();  // with the platform's secret store

}  // namespace app
