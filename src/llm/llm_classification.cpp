#include "llm/llm_classification.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "domain/activity_label.hpp"
#include "llm/llm_client.hpp"
#include "util/text.hpp"

namespace llm_classification {
namespace {

constexpr std::size_t kScreenTextChars = 2000;
constexpr std::uint32_t kMaxTokens = 160;
constexpr std::size_t kParseLogChars = 240;
constexpr std::string_view kFence = "```";

void diag(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

util::json::Value fixed_verdict(std::string reason, std::string label) {
    util::json::Value v = util::json::Value::object();
    v["category"] = "unclear";
    v["reason"] = std::move(reason);
    v["activity_label"] = std::move(label);
    v["relevance_score"] = 0;
    v["human_signal"] = "unclear";
    v["human_confidence"] = 0;
    return v;
}

bool braced(std::string_view s) { return !s.empty() && s.front() == '{' && s.back() == '}'; }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string string_or(const util::json::Value& answer, const char* key, std::string fallback) {
    auto it = answer.find(key);
    if (it != answer.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

std::optional<std::int64_t> integer_of(const util::json::Value& answer, const char* key) {
    auto it = answer.find(key);
    if (it == answer.end()) return std::nullopt;
    auto n = util::json::read_i64(*it);
    if (!n) return std::nullopt;
    return *n;
}

std::int64_t clamp_score(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, 100); }

// "35" for whole seconds, "0.25" otherwise.
std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}", d.count() / 1000);
    return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

std::string build_classification_prompt(std::string_view goal, std::string_view app, std::string_view window_title,
                                        std::string_view screen_text, std::string_view recent_activity_flow,
                                        const domain::input_telemetry::InputTelemetry& t) {
    const std::string screen = util::text::truncate_utf8(screen_text, kScreenTextChars);
    const std::string_view flow = util::text::is_blank(recent_activity_flow) ? "(none)" : recent_activity_flow;
    return fmt::format(
        "User goal: {}\n"
        "Current app: {}\n"
        "Window title: {}\n"
        "Screen text:\n"
        "{}\n"
        "\n"
        "Recent goal-relevant activity flow (oldest -> newest, max 6; unrelated captures omitted): {}\n"
        "\n"
        "Input telemetry:\n"
        "- keyboard idle seconds: {:.2f}\n"
        "- mouse idle seconds: {:.2f}\n"
        "- mouse vector dx/dy: {:.2f}/{:.2f}\n"
        "- mouse movement distance: {:.2f}\n"
        "- click activity: {}\n"
        "\n"
        "Based on the user goal, determine whether this screen activity is relevant to that goal.\n"
        "Respond ONLY in JSON format below. No other text.\n"
        "{{\"category\": \"relevant|not_relevant|unclear\", \"reason\": \"one-line reason\", "
        "\"activity_label\": \"short activity in 20-30 chars\", \"relevance_score\": 0~100, "
        "\"human_signal\": \"human|bot|unclear\", \"human_confidence\": 0~100}}",
        goal, app, window_title, screen, flow, t.keyboard_idle_secs, t.mouse_idle_secs, t.mouse_dx, t.mouse_dy,
        t.mouse_distance, t.click_activity ? "true" : "false");
}

std::optional<std::string> extract_json_object(std::string_view text) {
    const std::string trimmed = util::text::trim(text);
    if (braced(trimmed)) return trimmed;

    if (trimmed.find(kFence) != std::string::npos) {
        std::string_view rest = trimmed;
        if (starts_with(rest, "```json")) {
            rest.remove_prefix(7);
        } else if (starts_with(rest, kFence)) {
            rest.remove_prefix(kFence.size());
        }
        std::string candidate = trimmed;
        if (ends_with(rest, kFence)) {
            rest.remove_suffix(kFence.size());
            candidate = util::text::trim(rest);
        }
        if (braced(candidate)) return candidate;
    }

    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            if (depth == 0) start = i;
            ++depth;
        } else if (text[i] == '}' && depth > 0) {
            if (--depth == 0) return std::string(text.substr(start, i - start + 1));
        }
    }
    return std::nullopt;
}

util::json::Value normalize_verdict(const util::json::Value& answer, std::string_view app,
                                    std::string_view window_title) {
    static const util::json::Value kEmpty = util::json::Value::object();
    const util::json::Value& a = answer.is_object() ? answer : kEmpty;

    std::int64_t relevance = 0;
    if (auto n = integer_of(a, "relevance_score")) {
        relevance = *n;
    } else if (auto s = integer_of(a, "score")) {
        relevance = *s;
    }

    util::json::Value v = util::json::Value::object();
    v["category"] = string_or(a, "category", "unclear");
    v["reason"] = string_or(a, "reason", "LLM parsing failed");
    v["activity_label"] =
        domain::activity_label::normalize_short_activity_label(string_or(a, "activity_label", "Unknown"), app, window_title);
    v["relevance_score"] = clamp_score(relevance);
    v["human_signal"] = string_or(a, "human_signal", "unclear");
    v["human_confidence"] = clamp_score(integer_of(a, "human_confidence").value_or(0));
    return v;
}

util::json::Value missing_key_verdict() { return fixed_verdict("API key not set", "No API key"); }

util::json::Value network_error_verdict() { return fixed_verdict("network error", "Network error"); }

util::json::Value request_failed_verdict(std::string_view error) {
    return fixed_verdict(fmt::format("LLM request failed: {}", error), "Network error");
}

util::json::Value parse_failed_answer() { return fixed_verdict("LLM parsing failed", "Parse failed"); }

LlmClassificationResult classify_with_llm(std::string_view app, std::string_view window_title, std::string_view goal,
                                          std::string_view screen_text, std::string_view recent_activity_flow,
                                          const domain::input_telemetry::InputTelemetry& telemetry,
                                          const settings::AiSettings& settings, const ClassificationOptions& options) {
    LlmClassificationResult result;
    result.prompt = build_classification_prompt(goal, app, window_title, screen_text, recent_activity_flow, telemetry);

    if (settings.mode == "self" && util::text::is_blank(settings.self_api_key)) {
        diag("[LLM] Self-hosted API key missing \u2014 returning dummy result");
        result.value = missing_key_verdict();
        return result;
    }

    const auto body = llm_client::completion_body_for(settings, result.prompt, kMaxTokens);

    const util::http::ClientOptions client_options{.connect_timeout = options.connect_timeout,
                                                   .total_timeout = options.total_timeout};
    auto client = options.build_client(client_options);
    if (!client) {
        diag(fmt::format("[LLM] Client builder failed ({}); rebuilding with explicit timeouts", client.error()));
        client = options.build_client(client_options);
    }
    if (!client) {
        // Nothing can be sent now; the capture is kept for a later replay.
        diag(fmt::format("[LLM Error] {}", client.error()));
        result.value = network_error_verdict();
        return result;
    }

    auto outcome = llm_client::send_llm_completion(*client, body, std::chrono::steady_clock::now() + options.wall_clock);
    if (!outcome) {
        diag(fmt::format("[LLM] wall-clock timeout after {}s", seconds_text(options.wall_clock)));
        result.value = network_error_verdict();
        return result;
    }
    if (!outcome->ok()) {
        const std::string& error = outcome->error();
        diag(fmt::format("[LLM Error] {}", error));
        result.value = is_recoverable_transport_failure(error) ? network_error_verdict() : request_failed_verdict(error);
        return result;
    }

    result.raw_output = (*outcome)->output;
    std::optional<util::json::Value> answer;
    if (auto json_text = extract_json_object(result.raw_output)) {
        // Any number written without a fraction or an exponent is an integer here, "-0" included.
        if (auto parsed = util::json::parse(*json_text, util::json::NegativeZero::Integer)) {
            answer = std::move(parsed).value();
        }
    }
    if (!answer) {
        diag(fmt::format("[LLM Parse] raw content (first {} chars): {}", kParseLogChars,
                         util::text::truncate_utf8(result.raw_output, kParseLogChars)));
        answer = parse_failed_answer();
    }
    result.value = normalize_verdict(*answer, app, window_title);
    return result;
}

}  // namespace llm_classification
