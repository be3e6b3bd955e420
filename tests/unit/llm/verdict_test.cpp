// The prompt, the normalisation of the model's answer and the fixed verdicts.
#include <gtest/gtest.h>

#include <string>

#include "llm/llm_classification.hpp"
#include "util/text.hpp"

namespace lc = llm_classification;
using util::json::Value;

namespace {

TEST(ClassificationPrompt, IsBuiltLineByLine) {
    domain::input_telemetry::InputTelemetry t{2.5, 0.333, -3.0, 4.0, 5.0, false};
    const std::string prompt = lc::build_classification_prompt(
        "Ship the release", "Code", "main.rs \xE2\x80\x94 pellmarsh", "line one\nline two", " \t ", t);
    const std::string expected =
        "User goal: Ship the release\n"
        "Current app: Code\n"
        "Window title: main.rs \xE2\x80\x94 pellmarsh\n"
        "Screen text:\n"
        "line one\n"
        "line two\n"
        "\n"
        "Recent goal-relevant activity flow (oldest -> newest, max 6; unrelated captures omitted): (none)\n"
        "\n"
        "Input telemetry:\n"
        "- keyboard idle seconds: 2.50\n"
        "- mouse idle seconds: 0.33\n"
        "- mouse vector dx/dy: -3.00/4.00\n"
        "- mouse movement distance: 5.00\n"
        "- click activity: false\n"
        "\n"
        "Based on the user goal, determine whether this screen activity is relevant to that goal.\n"
        "Respond ONLY in JSON format below. No other text.\n"
        "{\"category\": \"relevant|not_relevant|unclear\", \"reason\": \"one-line reason\", "
        "\"activity_label\": \"short activity in 20-30 chars\", \"relevance_score\": 0~100, "
        "\"human_signal\": \"human|bot|unclear\", \"human_confidence\": 0~100}";
    EXPECT_EQ(prompt, expected);
}

TEST(ClassificationPrompt, KeepsAFlowWithBlanksAndCutsTheScreenTextByCharacters) {
    domain::input_telemetry::InputTelemetry t{0, 0, 0, 0, 0, true};
    std::string screen;
    for (int i = 0; i < 2500; ++i) screen += (i % 2 == 0) ? "\xE6\x97\xA5" : "a";  // 日a日a...
    const std::string prompt = lc::build_classification_prompt("g", "a", "w", screen, "  A > B  ", t);
    EXPECT_NE(prompt.find("omitted):   A > B  \n"), std::string::npos);
    EXPECT_NE(prompt.find("- click activity: true\n"), std::string::npos);
    const std::string cut = util::text::truncate_utf8(screen, 2000);
    EXPECT_EQ(util::text::char_count(cut), 2000u);
    EXPECT_NE(prompt.find("Screen text:\n" + cut + "\n\nRecent"), std::string::npos);
}

struct NormaliseCase {
    const char* name;
    std::string answer;  // JSON text
    std::string expected;  // compact verdict
};

class NormaliseVerdict : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseVerdict, GivesTheSixMembersInKeyOrder) {
    const auto& c = GetParam();
    auto answer = util::json::parse(c.answer);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(util::json::dump_compact(lc::normalize_verdict(*answer, "Code", "main.rs")), c.expected);
}

const char* const kDefaults =
    R"({"activity_label":"Unknown - main.rs","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":0})";

INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseVerdict,
    ::testing::Values(
        NormaliseCase{"full",
                      R"({"relevance_score":88,"reason":"Writing code","human_signal":"human","human_confidence":91,"category":"relevant","activity_label":"Implementing the HTTP layer","extra":true})",
                      R"({"activity_label":"Implementing the HTTP layer","category":"relevant","human_confidence":91,"human_signal":"human","reason":"Writing code","relevance_score":88})"},
        NormaliseCase{"empty_object", "{}", kDefaults},
        NormaliseCase{"nulls",
                      R"({"category":null,"reason":null,"activity_label":null,"relevance_score":null,"human_signal":null,"human_confidence":null})",
                      kDefaults},
        NormaliseCase{"not_an_object", "[1,2]", kDefaults},
        NormaliseCase{"fraction_falls_back_to_score", R"({"relevance_score":85.5,"score":70})",
                      R"({"activity_label":"Unknown - main.rs","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":70})"},
        NormaliseCase{"exponent_falls_back_to_score", R"({"relevance_score":8.5e1,"score":12})",
                      R"({"activity_label":"Unknown - main.rs","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":12})"},
        NormaliseCase{"string_falls_back_to_score", R"({"relevance_score":"85","score":60})",
                      R"({"activity_label":"Unknown - main.rs","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":60})"},
        NormaliseCase{"score_string_only", R"({"score":"85"})", kDefaults},
        NormaliseCase{"clamped_high", R"({"relevance_score":250,"human_confidence":101})",
                      R"({"activity_label":"Unknown - main.rs","category":"unclear","human_confidence":100,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":100})"},
        NormaliseCase{"clamped_low", R"({"relevance_score":-3,"human_confidence":-9223372036854775808})", kDefaults},
        NormaliseCase{"too_big_for_i64", R"({"relevance_score":18446744073709551615,"score":40})",
                      R"({"activity_label":"Unknown - main.rs","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":40})"},
        NormaliseCase{"confidence_fraction_is_zero", R"({"human_confidence":99.9})", kDefaults},
        NormaliseCase{"category_kept_as_given", R"({"category":" Distracted ","human_signal":"BOT"})",
                      R"({"activity_label":"Unknown - main.rs","category":" Distracted ","human_confidence":0,"human_signal":"BOT","reason":"LLM parsing failed","relevance_score":0})"},
        NormaliseCase{"category_number_is_unclear", R"({"category":5,"reason":["x"]})", kDefaults},
        NormaliseCase{"label_shortened", R"({"activity_label":"Reviewing a very long pull request description"})",
                      R"({"activity_label":"Reviewing a very long pull req","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":0})"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FixedVerdicts, CarryTheirReasonsAndLabels) {
    EXPECT_EQ(util::json::dump_compact(lc::missing_key_verdict()),
              R"({"activity_label":"No API key","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"API key not set","relevance_score":0})");
    EXPECT_EQ(util::json::dump_compact(lc::network_error_verdict()),
              R"({"activity_label":"Network error","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"network error","relevance_score":0})");
    EXPECT_EQ(util::json::dump_compact(lc::request_failed_verdict("Pellmarsh API returned empty output")),
              R"({"activity_label":"Network error","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM request failed: Pellmarsh API returned empty output","relevance_score":0})");
    EXPECT_EQ(util::json::dump_compact(lc::normalize_verdict(lc::parse_failed_answer(), "Code", "main.rs")),
              R"({"activity_label":"Parse failed - main.rs","category":"unclear","human_confidence":0,"human_signal":"unclear","reason":"LLM parsing failed","relevance_score":0})");
}

}  // namespace
