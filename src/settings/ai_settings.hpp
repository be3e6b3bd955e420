#pragma once
// How the language model is reached: ".tarnwick_settings.json" in the home
// folder, with the user's own provider key kept in the platform's secret store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace settings {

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

// The record by the settings reading rules (object or array form). Also
// decodes the "payload" argument of "save_ai_settings".
util::Result<AiSettings> ai_settings_from_json(const util::json::Value& value);
util::Result<SelfProviderModels> self_provider_models_from_json(const util::json::Value& value);
// The file's text by the same rules: valid UTF-8, one record, nothing but
// white space after it.
util::Result<AiSettings> ai_settings_from_text(std::string_view text);
// The record with its four keys in order, the key as held.
util::json::Ordered ai_settings_to_json(const AiSettings& settings);
util::json::Ordered self_provider_models_to_json(const SelfProviderModels& models);

std::string clamp_self_model(std::string_view provider, std::string_view model);
void sanitize_self_models(AiSettings& settings);
std::string resolved_llm_model(const AiSettings& settings);

std::optional<std::filesystem::path> ai_settings_path();

// Never fails: any problem gives the defaults record (with the stored key
// where there is one).
AiSettings load_ai_settings(platform::SecretStore& secrets);
AiSettings load_ai_settings();  // with the platform's secret store

// "save_ai_settings": normalises mode, provider and models, keeps the key in
// the secret store (an empty key deletes the item), writes the file with an
// empty "self_api_key", then replaces the shared value under its lock
// (left alone when that lock is marked failed). The key is never written to
// the file: when the store cannot keep it the save is refused.
util::Status save_ai_settings(AiSettings received, util::Guarded<AiSettings>& shared, platform::SecretStore& secrets);

// The answer of "get_ai_settings": the settings read anew with their models
// held to the allow-list, as compact JSON with keys in declared order.
std::string get_ai_settings_json(platform::SecretStore& secrets);
std::string get_ai_settings_json();  // with the platform's secret store

}  // namespace settings
