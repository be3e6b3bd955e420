#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "llm/llm_classification.hpp"

namespace {

struct ExtractCase {
    std::string text;
    std::optional<std::string> expected;
};

TEST(ExtractJsonObject, CutsTheObjectOutOfTheModelText) {
    const std::string obj = "{\"a\":1}";
    const ExtractCase cases[] = {
        {obj, obj},
        {"  \n" + obj + "\n ", obj},
        {"```json\n" + obj + "\n```", obj},
        {"```\n" + obj + "\n```", obj},
        {"   ```json\n  " + obj + "  \n```   ", obj},
        {"```json" + obj + "```", obj},
        {obj + "\n```", obj},                             // closing fence only
        {"```json\n" + obj, obj},                         // never closed: found by the scan
        {"```JSON\n" + obj + "\n```", obj},               // not the lower-case marker: found by the scan
        {"Here you go: " + obj + " Hope this helps.", obj},
        {"} stray {\"a\":{\"b\":2}} tail {\"c\":3}", "{\"a\":{\"b\":2}}"},
        {obj + "{\"b\":2}", obj + "{\"b\":2}"},           // taken whole; the parse refuses it
        {"x {\"a\":\"}\"} y", "{\"a\":\"}"},              // braces in strings count too
        {"no object here", std::nullopt},
        {"{ never closed", std::nullopt},
        {"```json\n```", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(llm_classification::extract_json_object(c.text), c.expected) << c.text;
    }
}

}  // namespace
