// The reading rules shared by both settings records and the command payloads.
#include <gtest/gtest.h>

#include <string>

#include "settings/ai_settings.hpp"
#include "settings/app_settings.hpp"

namespace {

struct ReadCase {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The error text of reading `text` as a record, empty when it is accepted.
template <class F>
std::string outcome(F read_text, const std::string& text) {
    auto read = read_text(text);
    return read.ok() ? std::string() : read.error();
}

class AppSettingsReading : public testing::TestWithParam<ReadCase> {};

TEST_P(AppSettingsReading, AcceptsOrRefusesWithItsText) {
    EXPECT_EQ(outcome(settings::app_settings_from_text, GetParam().text), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppSettingsReading,
    testing::Values(
        ReadCase{"goal_and_interval_only", R"({"goal":"Write","interval_secs":30})", ""},
        ReadCase{"unknown_keys_skipped", R"({"goal":"g","interval_secs":3,"theme":{"dark":[1,2]},"x":null})", ""},
        ReadCase{"white_space_around", " \n\t{\"goal\":\"g\",\"interval_secs\":3}\r\n ", ""},
        ReadCase{"optionals_as_null", R"({"goal":"g","interval_secs":3,"tray_time_display":null,"window_width":null})",
                 ""},
        ReadCase{"array_of_goal_and_interval", R"(["g",30])", ""},
        ReadCase{"full_array", R"(["g",30,15,true,"none",800,600,240,true,"en",false])", ""},
        ReadCase{"missing_goal", R"({"interval_secs":30})", "missing field `goal`"},
        ReadCase{"missing_interval", R"({"goal":"g"})", "missing field `interval_secs`"},
        ReadCase{"duplicate_key", R"({"goal":"a","interval_secs":3,"goal":"b"})", "duplicate field `goal`"},
        ReadCase{"duplicate_unknown_key", R"({"goal":"a","interval_secs":3,"x":1,"x":2})", "duplicate field `x`"},
        ReadCase{"fractional_interval", R"({"goal":"g","interval_secs":30.0})",
                 "invalid type: floating point `30.0`, expected u64"},
        ReadCase{"exponent_interval", R"({"goal":"g","interval_secs":3e1})",
                 "invalid type: floating point `30.0`, expected u64"},
        ReadCase{"string_interval", R"({"goal":"g","interval_secs":"30"})",
                 "invalid type: string \"30\", expected u64"},
        ReadCase{"negative_interval", R"({"goal":"g","interval_secs":-1})",
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{"width_beyond_u32", R"({"goal":"g","interval_secs":1,"window_width":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"null_language", R"({"goal":"g","interval_secs":1,"report_language":null})",
                 "invalid type: null, expected a string"},
        ReadCase{"null_goal", R"({"goal":null,"interval_secs":1})", "invalid type: null, expected a string"},
        ReadCase{"string_boolean", R"({"goal":"g","interval_secs":1,"store_screenshots":"true"})",
                 "invalid type: string \"true\", expected a boolean"},
        ReadCase{"number_for_display", R"({"goal":"g","interval_secs":1,"tray_time_display":1})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"short_array", R"(["g"])", "invalid length 1, expected struct AppSettings with 11 elements"},
        ReadCase{"long_array", R"(["g",30,15,true,"none",800,600,240,true,"en",false,1])",
                 "invalid length 12, expected fewer elements in array"},
        ReadCase{"not_a_record", R"("goal")", "invalid type: string \"goal\", expected struct AppSettings"},
        ReadCase{"number_record", "42", "invalid type: integer `42`, expected struct AppSettings"},
        // An unknown key is skipped whatever number it holds; a known one refuses it.
        ReadCase{"unknown_key_huge_number", R"({"goal":"g","zz":1e400,"interval_secs":3})", ""},
        ReadCase{"unknown_key_huge_negative_number", R"({"goal":"g","zz":-1e400,"interval_secs":3})", ""},
        ReadCase{"unknown_key_400_digits", R"({"goal":"g","interval_secs":3,"zz":[)" + std::string(400, '7') + "]}",
                 ""},
        ReadCase{"known_key_huge_number", R"({"goal":"g","interval_secs":1e400})",
                 "invalid type: floating point `inf`, expected u64"},
        ReadCase{"known_key_huge_negative_number", R"({"goal":"g","interval_secs":-1e400})",
                 "invalid type: floating point `-inf`, expected u64"},
        ReadCase{"known_key_400_digits", R"({"goal":"g","interval_secs":)" + std::string(400, '7') + "}",
                 "invalid type: floating point `inf`, expected u64"},
        ReadCase{"known_optional_key_huge_number", R"({"goal":"g","interval_secs":3,"window_width":1e400})",
                 "invalid type: floating point `inf`, expected u32"},
        ReadCase{"unknown_key_nested_to_the_limit",
                 R"({"goal":"g","interval_secs":3,"x":)" + std::string(127, '[') + std::string(127, ']') + "}", ""},
        ReadCase{"unknown_key_nested_past_the_limit",
                 R"({"goal":"g","interval_secs":3,"x":)" + std::string(128, '[') + std::string(128, ']') + "}",
                 "parse error at line 1, column 162: nesting deeper than 128 levels"},
        ReadCase{"text_after_a_nul", std::string(R"({"goal":"g","interval_secs":30})") + '\0' + R"({"goal":"h"})",
                 "parse error at line 1, column 32: syntax error while parsing value - unexpected NUL byte; expected "
                 "end of input"}));

TEST(AppSettingsReading, RefusesTextAfterTheRecordAndBrokenText) {
    for (const char* text : {R"({"goal":"g","interval_secs":3} x)", R"({"goal":"g","interval_secs":3}{})",
                             R"({"goal":"g","interval_secs":3)", "", "{\"goal\":\"\xff\",\"interval_secs\":3}",
                             // Two numbers run together, the second beyond a double: no value, never 30.
                             R"({"goal":"g","interval_secs":3-1e999})"}) {
        EXPECT_FALSE(settings::app_settings_from_text(text).ok()) << text;
    }
}

TEST(AppSettingsReading, MissingKeysTakeTheirPerKeyDefaults) {
    auto read = settings::app_settings_from_text(R"({"goal":"Write","interval_secs":30})");
    ASSERT_TRUE(read.ok());
    settings::AppSettings expected;
    expected.goal = "Write";
    expected.interval_secs = 30;
    expected.tray_time_display.reset();  // absent, unlike the defaults record
    EXPECT_EQ(*read, expected);

    auto array = settings::app_settings_from_text(R"(["g",30,15,false,"none",800,600,90,false,"ko",true])");
    ASSERT_TRUE(array.ok());
    EXPECT_FALSE(array->tray_show_working_time);
    EXPECT_EQ(array->tray_time_display, "none");
    EXPECT_EQ(array->window_width, 800u);
    EXPECT_EQ(array->window_height, 600u);
    EXPECT_EQ(array->daily_focus_goal_minutes, 90u);
    EXPECT_EQ(array->report_language, "ko");
    EXPECT_TRUE(array->include_focus_rate);
}

class AiSettingsReading : public testing::TestWithParam<ReadCase> {};

TEST_P(AiSettingsReading, AcceptsOrRefusesWithItsText) {
    EXPECT_EQ(outcome(settings::ai_settings_from_text, GetParam().text), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AiSettingsReading,
    testing::Values(
        ReadCase{"without_models", R"({"mode":"self","provider":"openai","self_api_key":""})", ""},
        ReadCase{"models_partly", R"({"mode":"m","provider":"p","self_api_key":"k","self_models":{"openai":"x"}})",
                 ""},
        ReadCase{"models_as_array", R"(["self","grok","k",["a","b"]])", ""},
        ReadCase{"models_as_empty_array", R"(["self","grok","k",[]])", ""},
        ReadCase{"three_element_array", R"(["self","grok","k"])", ""},
        ReadCase{"missing_key", R"({"mode":"self","provider":"openai"})", "missing field `self_api_key`"},
        ReadCase{"missing_mode", R"({"provider":"openai","self_api_key":""})", "missing field `mode`"},
        ReadCase{"short_array", R"(["self","openai"])", "invalid length 2, expected struct AiSettings with 4 elements"},
        ReadCase{"models_as_text", R"({"mode":"m","provider":"p","self_api_key":"","self_models":"gpt-4o"})",
                 "invalid type: string \"gpt-4o\", expected struct SelfProviderModels"},
        ReadCase{"models_null", R"({"mode":"m","provider":"p","self_api_key":"","self_models":null})",
                 "invalid type: null, expected struct SelfProviderModels"},
        ReadCase{"model_not_text", R"({"mode":"m","provider":"p","self_api_key":"","self_models":{"grok":1}})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"models_array_too_long",
                 R"({"mode":"m","provider":"p","self_api_key":"","self_models":["a","b","c","d"]})",
                 "invalid length 4, expected fewer elements in array"},
        ReadCase{"duplicate_inside_models",
                 R"({"mode":"m","provider":"p","self_api_key":"","self_models":{"grok":"a","grok":"b"}})",
                 "duplicate field `grok`"},
        ReadCase{"key_not_text", R"({"mode":"m","provider":"p","self_api_key":false})",
                 "invalid type: boolean `false`, expected a string"},
        ReadCase{"not_a_record", "true", "invalid type: boolean `true`, expected struct AiSettings"}));

TEST(AiSettingsReading, NestedModelsTakeDefaultsPerKey) {
    auto read = settings::ai_settings_from_text(
        R"({"mode":"self","provider":"anthropic","self_api_key":"k","self_models":{"anthropic":"claude-sonnet-4-20250514","extra":1}})");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->mode, "self");
    EXPECT_EQ(read->provider, "anthropic");
    EXPECT_EQ(read->self_api_key, "k");
    EXPECT_EQ(read->self_models.grok, "grok-4-1-fast-non-reasoning");
    EXPECT_EQ(read->self_models.openai, "gpt-4o-mini");
    EXPECT_EQ(read->self_models.anthropic, "claude-sonnet-4-20250514");

    auto array = settings::ai_settings_from_text(R"(["self","grok","k",["grok-3-mini"]])");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->self_models.grok, "grok-3-mini");
    EXPECT_EQ(array->self_models.openai, "gpt-4o-mini");
    EXPECT_EQ(array->self_models.anthropic, settings::default_self_model_anthropic());
}

}  // namespace
