#include "settings/ai_settings.hpp"

#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace settings {
namespace {

constexpr std::string_view kFileName = ".tarnwick_settings.json";

// The two allowed model ids of one provider; the first is its default.
struct ModelRow {
    std::string_view default_id;
    std::string_view other_id;
};

constexpr ModelRow kGrokRow{"grok-4-1-fast-non-reasoning", "grok-3-mini"};
constexpr ModelRow kOpenAiRow{"gpt-4o-mini", "gpt-4o"};
constexpr ModelRow kAnthropicRow{"claude-haiku-4-5", "claude-sonnet-4-20250514"};

// Exactly "anthropic" and "openai" have rows of their own; every other
// provider text uses the grok row.
const ModelRow& row_of(std::string_view provider) {
    if (provider == "anthropic") return kAnthropicRow;
    if (provider == "openai") return kOpenAiRow;
    return kGrokRow;
}

const std::string& entry_of(const SelfProviderModels& models, std::string_view provider) {
    if (provider == "anthropic") return models.anthropic;
    if (provider == "openai") return models.openai;
    return models.grok;
}

}  // namespace

std::string default_self_model_anthropic() { return std::string(kAnthropicRow.default_id); }

util::Result<SelfProviderModels> self_provider_models_from_json(const util::json::Value& value) {
    auto opened = util::json::Record::open(value, "SelfProviderModels", {"grok", "openai", "anthropic"});
    if (!opened) return util::Error{opened.error()};
    const auto& rec = *opened;
    SelfProviderModels m;
    std::optional<util::Error> err;
    util::take(rec.string_or("grok", std::string(kGrokRow.default_id)), m.grok, err);
    util::take(rec.string_or("openai", std::string(kOpenAiRow.default_id)), m.openai, err);
    util::take(rec.string_or("anthropic", default_self_model_anthropic()), m.anthropic, err);
    if (err) return *err;
    return m;
}

util::Result<AiSettings> ai_settings_from_json(const util::json::Value& value) {
    auto opened = util::json::Record::open(value, "AiSettings", {"mode", "provider", "self_api_key", "self_models"});
    if (!opened) return util::Error{opened.error()};
    const auto& rec = *opened;
    AiSettings s;
    std::optional<util::Error> err;
    util::take(rec.required_string("mode"), s.mode, err);
    util::take(rec.required_string("provider"), s.provider, err);
    util::take(rec.required_string("self_api_key"), s.self_api_key, err);
    if (err) return *err;
    if (const auto* models = rec.get("self_models")) {
        auto read = self_provider_models_from_json(*models);
        if (!read) return util::Error{read.error()};
        s.self_models = std::move(read).value();
    }
    return s;
}

util::Result<AiSettings> ai_settings_from_text(std::string_view text) {
    auto value = util::json::parse(text);
    if (!value) return util::Error{value.error()};
    return ai_settings_from_json(*value);
}

util::json::Ordered self_provider_models_to_json(const SelfProviderModels& m) {
    util::json::Ordered o = util::json::Ordered::object();
    o["grok"] = m.grok;
    o["openai"] = m.openai;
    o["anthropic"] = m.anthropic;
    return o;
}

util::json::Ordered ai_settings_to_json(const AiSettings& s) {
    util::json::Ordered o = util::json::Ordered::object();
    o["mode"] = s.mode;
    o["provider"] = s.provider;
    o["self_api_key"] = s.self_api_key;
    o["self_models"] = self_provider_models_to_json(s.self_models);
    return o;
}

std::string clamp_self_model(std::string_view provider, std::string_view model) {
    std::string trimmed = util::text::trim(model);
    const ModelRow& row = row_of(provider);
    if (trimmed == row.default_id || trimmed == row.other_id) return trimmed;
    return std::string(row.default_id);
}

void sanitize_self_models(AiSettings& settings) {
    auto& m = settings.self_models;
    m.grok = clamp_self_model("grok", m.grok);
    m.openai = clamp_self_model("openai", m.openai);
    m.anthropic = clamp_self_model("anthropic", m.anthropic);
}

std::string resolved_llm_model(const AiSettings& settings) {
    const std::string provider = util::text::to_lower(settings.provider);
    if (settings.mode == "self") return clamp_self_model(provider, entry_of(settings.self_models, provider));
    return std::string(row_of(provider).default_id);
}

std::optional<std::filesystem::path> ai_settings_path() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / kFileName;
}

AiSettings load_ai_settings(platform::SecretStore& secrets) {
    AiSettings settings;
    if (auto path = ai_settings_path()) {
        if (auto text = util::fs::read_file(*path)) {
            if (auto read = ai_settings_from_text(*text)) settings = std::move(read).value();
        }
    }
    // The store's key wins; a key still in an older file is used otherwise.
    if (auto stored = secrets.read(); stored && stored->has_value() && !(*stored)->empty()) {
        settings.self_api_key = std::move(**stored);
    }
    return settings;
}

AiSettings load_ai_settings() { return load_ai_settings(*platform::system_secret_store()); }

util::Status save_ai_settings(AiSettings s, util::Guarded<AiSettings>& shared, platform::SecretStore& secrets) {
    if (s.mode != "self" && s.mode != "internal") s.mode = "internal";
    if (s.provider != "grok" && s.provider != "openai" && s.provider != "anthropic") s.provider = "grok";
    sanitize_self_models(s);

    auto path = ai_settings_path();
    if (!path) return util::Error{"Home directory not found"};

    if (auto stored = s.self_api_key.empty() ? secrets.remove() : secrets.write(s.self_api_key); !stored) {
        return stored;
    }

    AiSettings on_disk = s;
    on_disk.self_api_key.clear();
    if (auto written = util::fs::write_file_atomic(*path, util::json::dump_pretty(ai_settings_to_json(on_disk)));
        !written) {
        return written;
    }

    shared.set(std::move(s));  // a lock marked failed keeps the old value
    return {};
}

std::string get_ai_settings_json(platform::SecretStore& secrets) {
    AiSettings settings = load_ai_settings(secrets);
    sanitize_self_models(settings);
    return util::json::dump_compact(ai_settings_to_json(settings));
}

std::string get_ai_settings_json() { return get_ai_settings_json(*platform::system_secret_store()); }

}  // namespace settings
