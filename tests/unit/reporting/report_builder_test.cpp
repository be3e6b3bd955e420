// The pure text of the reports: condensing, languages, the parse of the
// model's answer, the markdown pieces and the summary excerpt.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reporting/report_builder.hpp"

namespace {

using namespace reporting::report_builder;
using storage::capture_repo::CaptureActivitySample;
using ::testing::ElementsAre;

CaptureActivitySample sample(std::string label, std::string category = "relevant", std::int64_t score = 80,
                             std::string app = "Editor", std::string goal = "") {
    return {std::move(app), std::move(label), std::move(category), score, std::move(goal)};
}

ActivityShare row(std::string label, std::int64_t seconds, std::int64_t percent, std::string app = "",
                  std::int64_t samples = 0) {
    return {std::move(label), std::move(app), seconds, percent, samples};
}

// --- densify ---

TEST(ReportDensify, FoldsLabelsCaseInsensitivelyKeepingTheFirstSpelling) {
    auto dense = densify_activities({sample(" Coding", "relevant", 80, "Code"), sample("coding", "relevant", 80, "Code"),
                                     sample("CODING", "unclear", 0, "Term")});
    ASSERT_EQ(dense.size(), 1u);
    EXPECT_EQ(dense[0], (DenseActivity{"Coding", "Code", 3}));
}

TEST(ReportDensify, FullUnicodeLowerCasingGroupsTheKey) {
    auto dense = densify_activities({sample("ÉTUDE"), sample("étude")});
    ASSERT_EQ(dense.size(), 1u);
    EXPECT_EQ(dense[0].activity, "ÉTUDE");
    EXPECT_EQ(dense[0].sample_count, 2u);
}

TEST(ReportDensify, KeepsOnlyGoalRelatedCapturesByTheUnrelatedRule) {
    struct Case {
        const char* category;
        std::int64_t score;
        bool kept;
    };
    for (const Case& c : {Case{"Relevant", 20, false}, Case{"relevant", 20, true}, Case{"productive", 5, true},
                          Case{"unclear", 0, true}, Case{"unclear", 30, false}, Case{"unclear", 50, true},
                          Case{"not_relevant", 90, false}, Case{"distracted", 90, false}}) {
        auto dense = densify_activities({sample("Work", c.category, c.score)});
        EXPECT_EQ(dense.size(), c.kept ? 1u : 0u) << c.category << " " << c.score;
    }
}

TEST(ReportDensify, DropsBlankAndErrorLabels) {
    auto dense = densify_activities({sample("   "), sample("Network error"), sample("Parse failed"),
                                     sample(" API ERROR "), sample("No API key"), sample("Reading")});
    ASSERT_EQ(dense.size(), 1u);
    EXPECT_EQ(dense[0].activity, "Reading");
}

TEST(ReportDensify, OrdersByCountThenLabelBytes) {
    auto dense = densify_activities({sample("émail"), sample("Écrire"), sample("email"), sample("Email"),
                                     sample("Build"), sample("Build"), sample("Build")});
    // "email"/"Email" fold into one group of 2 (the first spelling wins).
    std::vector<std::string> labels;
    for (const auto& d : dense) labels.push_back(d.activity);
    EXPECT_THAT(labels, ElementsAre("Build", "email", "Écrire", "émail"));
    auto ties = densify_activities({sample("eb"), sample("Ea"), sample("Éa")});
    std::vector<std::string> tie_labels;
    for (const auto& d : ties) tie_labels.push_back(d.activity);
    EXPECT_THAT(tie_labels, ElementsAre("Ea", "eb", "Éa"));
}

TEST(ReportDensify, AppIsTheMostSeenNameOrEmpty) {
    auto dense = densify_activities({sample("A", "relevant", 80, "Term"), sample("a", "relevant", 80, " Code "),
                                     sample("A", "relevant", 80, "Code"), sample("B", "relevant", 80, "  ")});
    ASSERT_EQ(dense.size(), 2u);
    EXPECT_EQ(dense[0], (DenseActivity{"A", "Code", 3}));
    EXPECT_EQ(dense[1], (DenseActivity{"B", "", 1}));
    auto tie = densify_activities({sample("A", "relevant", 80, "X"), sample("A", "relevant", 80, "Y")});
    EXPECT_THAT(tie[0].app, ::testing::AnyOf("X", "Y"));
}

TEST(ReportDensify, SharesSkipOtherWeighBySamplesAndKeepLabelsUntrimmed) {
    auto dense = densify_from_shares({
        {row("Other", 10, 5), row("OTHER", 10, 5), row(" other", 10, 5, "Mail"), row("Coding", 100, 50, "Code", 7)},
        {row("coding", 50, 50, " ", 0), row("Reading", 10, 10, "Books", -3), row("", 5, 5)},
    });
    ASSERT_EQ(dense.size(), 4u);
    EXPECT_EQ(dense[0], (DenseActivity{"Coding", "Code", 8}));
    EXPECT_EQ(dense[1], (DenseActivity{"", "", 1}));
    EXPECT_EQ(dense[2], (DenseActivity{" other", "Mail", 1}));
    EXPECT_EQ(dense[3], (DenseActivity{"Reading", "Books", 1}));
}

TEST(ReportDensify, PromptTextIsPrettyJsonOrEmptyBrackets) {
    EXPECT_EQ(densed_activities_for_prompt({}), "[]");
    EXPECT_EQ(densed_activities_for_prompt({{"Écrire \"x\"", "Code", 2}}),
              "[\n  {\n    \"activity\": \"Écrire \\\"x\\\"\",\n    \"app\": \"Code\",\n    \"sample_count\": 2\n  }\n]");
}

// --- languages ---

TEST(ReportLanguage, TableOfSettings) {
    struct Case {
        const char* setting;
        const char* name;
    };
    const char* kSame = "the same language as the activity labels";
    for (const Case& c : {Case{"en", "English"}, Case{"English", "English"}, Case{"ko", "Korean"},
                          Case{"korean", "Korean"}, Case{"ja", "Japanese"}, Case{"JAPANESE", "Japanese"},
                          Case{"zh", "Simplified Chinese"}, Case{"zh-cn", "Simplified Chinese"},
                          Case{"chinese", "Simplified Chinese"}, Case{"chinese-simplified", "Simplified Chinese"},
                          Case{" ZH-TW\n", "Traditional Chinese"}, Case{"chinese-traditional", "Traditional Chinese"},
                          Case{"es", "Spanish"}, Case{"spanish", "Spanish"}, Case{"fr", "French"},
                          Case{"french", "French"}, Case{"de", "German"}, Case{"german", "German"},
                          Case{"Pt", "Portuguese"}, Case{"portuguese", "Portuguese"}, Case{"zh-hant", kSame},
                          Case{"auto", kSame}, Case{"", kSame}, Case{"en-us", kSame}}) {
        EXPECT_EQ(report_language_label(c.setting), c.name) << c.setting;
    }
}

// --- figures ---

TEST(ReportFigures, DurationText) {
    for (auto [s, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "0m"}, {59, "0m"}, {3599, "59m"}, {3600, "1h 0m"}, {5400, "1h 30m"}, {7260, "2h 1m"},
             {90061, "25h 1m"}, {-10, "0m"}, {-100, "0m"}}) {
        EXPECT_EQ(duration_text(s), text) << s;
    }
}

TEST(ReportFigures, FocusRate) {
    EXPECT_EQ(focus_rate(1800, 3600), 50);
    EXPECT_EQ(focus_rate(1, 3), 33);
    EXPECT_EQ(focus_rate(5400, 3600), 100);
    EXPECT_EQ(focus_rate(5400, 7200), 75);
    EXPECT_EQ(focus_rate(100, 0), 0);
    EXPECT_EQ(focus_rate(-60, 600), 0);
    EXPECT_EQ(focus_rate(INT64_MAX, 1), 100);
}

// --- parse: errors ---

TEST(ReportParse, ErrorsInTheirOrder) {
    struct Case {
        const char* answer;
        const char* error;  // a prefix for invalid JSON
    };
    for (const Case& c : {
             Case{"not json", "Report LLM returned invalid JSON: "},
             Case{"{\"summary\":\"s\",\"time_allocation\":[{\"activity\":\"A\"}]} trailing",
                  "Report LLM returned invalid JSON: "},
             Case{"```json\n{\"summary\":\"s\",\"time_allocation\":[{\"activity\":\"A\"}]}\n```",
                  "Report LLM returned invalid JSON: "},
             Case{"[1,2]", "Report LLM JSON missing summary"},
             Case{"{\"summary\":\"   \"}", "Report LLM JSON missing summary"},
             Case{"{\"summary\":5,\"time_allocation\":[]}", "Report LLM JSON missing summary"},
             Case{"{\"summary\":\"s\"}", "Report LLM JSON missing time_allocation array"},
             Case{"{\"summary\":\"s\",\"time_allocation\":{}}", "Report LLM JSON missing time_allocation array"},
             Case{"{\"summary\":\"s\",\"time_allocation\":[]}", "Report LLM JSON time_allocation is empty"},
             Case{"{\"summary\":\"s\",\"time_allocation\":[1,\"x\",{\"activity\":\" \",\"label\":\"L\"},{}]}",
                  "Report LLM JSON time_allocation had no usable rows"},
         }) {
        auto parsed = parse_report_llm_json(c.answer, 600);
        ASSERT_FALSE(parsed) << c.answer;
        EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.answer << " -> " << parsed.error();
        if (std::string(c.error).ends_with(": ")) {
            EXPECT_GT(parsed.error().size(), std::string(c.error).size());
        }
    }
}

TEST(ReportParse, UnwrapsOnlyTheThreeFenceOpenings) {
    const std::string object = "{\"summary\":\" Done. \",\"time_allocation\":[{\"activity\":\"A\",\"seconds\":5}]}";
    for (const std::string& wrapped :
         {object, "```\n" + object + "\n```", "```markdown\n" + object + "\n```", "```md\n" + object + "\n```",
          "  ```md```\n" + object + "\n``````  "}) {
        auto parsed = parse_report_llm_json(wrapped, 0);
        ASSERT_TRUE(parsed) << wrapped << " -> " << parsed.error();
        EXPECT_EQ(parsed->summary, "Done.");
    }
    EXPECT_FALSE(parse_report_llm_json(object + "\n```", 0));  // ends with a fence but does not begin with one
}

// --- parse: rows ---

TEST(ReportParse, ReadsRowsFromActivityOrLabelWithIntegersOnly) {
    auto parsed = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"label":"Reading","seconds":600,"percent":40,"app":"  Books "},
        {"activity":"","label":"Skipped","seconds":9},
        {"activity":"Float","seconds":90.5,"percent":1e1},
        {"activity":"Text","seconds":"1500","percent":140},
        {"activity":"Neg","seconds":-5,"percent":-3,"app":7},
        {"activity":"Huge","seconds":99999999999999999999}
    ]})",
                                        0);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_THAT(parsed->time_allocation,
                ElementsAre(row("Reading", 600, 40, "Books"), row("Text", 0, 100), row("Float", 0, 0),
                            row("Neg", 0, 0), row("Huge", 0, 0)));
}

TEST(ReportParse, MergesCaseInsensitivelyAndOrdersWithOtherLast) {
    auto merged = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"Coding","seconds":100,"percent":60},
        {"activity":"coding","seconds":50,"percent":70,"app":"Code"}]})",
                                        0);
    ASSERT_TRUE(merged);
    EXPECT_THAT(merged->time_allocation, ElementsAre(row("Coding", 150, 100, "Code")));

    auto ordered = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"Other","seconds":5},
        {"activity":"Email","seconds":10,"percent":30},
        {"activity":"Coding","seconds":10,"percent":40},
        {"activity":"Tie1","seconds":10,"percent":30},
        {"activity":"ÉCOLE","seconds":1},{"activity":"école","seconds":1}]})",
                                         0);
    ASSERT_TRUE(ordered);
    std::vector<std::string> labels;
    for (const auto& r : ordered->time_allocation) labels.push_back(r.label);
    // Only ASCII letters fold: the two accented spellings stay apart.
    EXPECT_THAT(labels, ElementsAre("Coding", "Email", "Tie1", "ÉCOLE", "école", "Other"));
}

TEST(ReportParse, RescalesToTheFocusSeconds) {
    auto first = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"A","seconds":120,"percent":50},{"activity":"B","seconds":60,"percent":30},
        {"activity":"Other","seconds":20,"percent":10}]})",
                                       3600);
    ASSERT_TRUE(first);
    EXPECT_THAT(first->time_allocation, ElementsAre(row("A", 2160, 60), row("B", 1080, 30), row("Other", 360, 10)));

    auto from_percents = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"A","seconds":0,"percent":70},{"activity":"B","seconds":0,"percent":20}]})",
                                               1000);
    ASSERT_TRUE(from_percents);
    EXPECT_THAT(from_percents->time_allocation, ElementsAre(row("A", 777, 77), row("B", 223, 23)));
}

TEST(ReportParse, RescalingKeepsPercentsThatAddUpAndSecondsThatMatch) {
    auto kept_percents = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"A","seconds":30,"percent":75},{"activity":"B","seconds":10,"percent":25}]})",
                                               400);
    ASSERT_TRUE(kept_percents);
    EXPECT_THAT(kept_percents->time_allocation, ElementsAre(row("A", 300, 75), row("B", 100, 25)));

    auto kept_seconds = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"A","seconds":300,"percent":10},{"activity":"B","seconds":100,"percent":10}]})",
                                              400);
    ASSERT_TRUE(kept_seconds);
    EXPECT_THAT(kept_seconds->time_allocation, ElementsAre(row("A", 300, 75), row("B", 100, 25)));

    auto no_figures = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"A"},{"activity":"B"},{"activity":"C"}]})",
                                            100);
    ASSERT_TRUE(no_figures);  // percents sum to 0: the divisor is 1
    EXPECT_THAT(no_figures->time_allocation, ElementsAre(row("A", 0, 0), row("B", 0, 0), row("C", 100, 100)));

    auto untouched = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"A","seconds":120,"percent":50},{"activity":"B","seconds":60,"percent":30}]})",
                                           0);
    ASSERT_TRUE(untouched);
    EXPECT_THAT(untouched->time_allocation, ElementsAre(row("A", 120, 50), row("B", 60, 30)));
}

TEST(ReportParse, HugeModelFiguresDoNotOverflow) {
    auto parsed = parse_report_llm_json(R"({"summary":"s","time_allocation":[
        {"activity":"A","seconds":9223372036854775807,"percent":50},
        {"activity":"a","seconds":9223372036854775807,"percent":50},
        {"activity":"B","seconds":9223372036854775807,"percent":50}]})",
                                        INT64_MAX);
    ASSERT_TRUE(parsed);
    std::int64_t total = 0;
    for (const auto& r : parsed->time_allocation) {
        EXPECT_GE(r.seconds, 0);
        EXPECT_LE(r.seconds, INT64_MAX);
        total = add_saturating(total, r.seconds);
    }
    EXPECT_EQ(total, INT64_MAX);
}

// --- parse: highlights and details ---

TEST(ReportParse, HighlightsAreCleanedAndCappedAtFive) {
    auto parsed = parse_report_llm_json(R"({"summary":"s","time_allocation":[{"activity":"A"}],
        "highlights":["1. Shipped the parser\n2. Reviewed tests","- Planning new product roadmap",42,
                      "Product names: Foo"]})",
                                        0);
    ASSERT_TRUE(parsed);
    EXPECT_THAT(parsed->highlights, ElementsAre("Shipped the parser", "Reviewed tests"));

    auto seven = parse_report_llm_json(
        R"({"summary":"s","time_allocation":[{"activity":"A"}],"highlights":["a","b","c","d","e","f","g"]})", 0);
    ASSERT_TRUE(seven);
    EXPECT_THAT(seven->highlights, ElementsAre("a", "b", "c", "d", "e"));

    auto not_array = parse_report_llm_json(R"({"summary":"s","time_allocation":[{"activity":"A"}],"highlights":"x"})", 0);
    ASSERT_TRUE(not_array);
    EXPECT_TRUE(not_array->highlights.empty());
}

TEST(ReportHighlights, NormalizeLines) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string long_line = std::string(158, 'x') + "  yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy";
    const std::string accented(200, 'a');
    for (const Case& c : std::vector<Case>{
             {"1. Shipped the parser\r\n2. Reviewed tests", {"Shipped the parser", "Reviewed tests"}},
             {"3.5 hours", {"5 hours"}},
             {"2024", {"2024"}},
             {"12) done", {"done"}},
             {"-", {"-"}},
             {"- ", {"-"}},
             {"* star\n+ plus\n-dash", {"star", "plus", "-dash"}},
             {"- - Done", {"- Done"}},
             {"1.", {}},
             {"Work\nCurrently building X\nmore", {"Work"}},
             {"Work\nDeveloping, testing things", {"Work"}},
             {"a\nb\nc\nd\ne\nf", {"a", "b", "c", "d", "e"}},
             {"   \n\n", {}},
             {long_line, {std::string(158, 'x') + "\u2026"}},
             {accented, {std::string(160, 'a') + "\u2026"}},
             {std::string(160, 'b'), {std::string(160, 'b')}},
             {"é" + std::string(170, 'z'), {"é" + std::string(159, 'z') + "\u2026"}},
         }) {
        EXPECT_EQ(normalize_highlight_lines(c.text), c.lines) << c.text;
    }
}

TEST(ReportParse, DetailsInTwoPasses) {
    auto parsed = parse_report_llm_json(R"({"summary":"s",
        "time_allocation":[{"activity":"Coding","seconds":30},{"activity":"Email","seconds":20},
                           {"activity":"Other","seconds":1}],
        "activity_details":[
            {"activity":"email","detail":"mail work"},
            {"activity":"Coding","detail":"code work"},
            {"activity":"coding","detail":"second code"},
            {"activity":"Lunch","detail":"food"},
            {"activity":"Other","detail":"misc"}]})",
                                        0);
    ASSERT_TRUE(parsed);
    EXPECT_THAT(parsed->activity_details,
                ElementsAre(ActivityDetail{"Coding", "code work"}, ActivityDetail{"Email", "mail work"}));
}

TEST(ReportParse, DetailsReadLabelAndDescriptionAndCleanTheText) {
    auto parsed = parse_report_llm_json(R"({"summary":"s",
        "time_allocation":[{"activity":"A","seconds":6},{"activity":"B","seconds":5},{"activity":"C","seconds":4},
                           {"activity":"D","seconds":3},{"activity":"E","seconds":2},{"activity":"F","seconds":1}],
        "activity_details":[
            {"label":"a","description":"line one\r\n\r\n  line two  "},
            {"activity":"B","detail":" \n \r\n "},
            {"activity":"B","detail":5,"description":"from description"},
            {"activity":"F","detail":"sixth row"},
            {"activity":"C","detail":"c"},
            {"activity":"c","detail":"dup"},
            {"activity":"D","detail":"d"},
            {"activity":"E","detail":"e"}],
        "extra":true})",
                                        0);
    ASSERT_TRUE(parsed);
    EXPECT_THAT(parsed->activity_details,
                ElementsAre(ActivityDetail{"A", "line one\nline two"}, ActivityDetail{"B", "from description"},
                            ActivityDetail{"C", "c"}, ActivityDetail{"D", "d"}, ActivityDetail{"E", "e"}));

    // The second pass takes a detail of a row beyond the first five, keeping its spelling.
    auto second = parse_report_llm_json(R"({"summary":"s",
        "time_allocation":[{"activity":"A","seconds":6},{"activity":"B","seconds":5},{"activity":"C","seconds":4},
                           {"activity":"D","seconds":3},{"activity":"E","seconds":2},{"activity":"F","seconds":1}],
        "activity_details":[{"activity":"f","detail":"sixth"},{"activity":"a","detail":"first"}]})",
                                        0);
    ASSERT_TRUE(second);
    EXPECT_THAT(second->activity_details,
                ElementsAre(ActivityDetail{"A", "first"}, ActivityDetail{"f", "sixth"}));
}

// --- markdown pieces ---

TEST(ReportMarkdown, TableRanksEscapesAndOther) {
    EXPECT_EQ(activity_table_markdown({row("Coding", 3600, 67), row("Other", 600, 11), row("Email", 1200, 22),
                                       row("other", 60, 0), row("A|B\nC", 59, 0)}),
              "| # | Activity | Time | Share |\n|---|----------|------|-------|\n"
              "| 1 | Coding | 1h 0m | 67% |\n"
              "| \u2014 | Other | 10m | 11% |\n"
              "| 2 | Email | 20m | 22% |\n"
              "| 3 | other | 1m | 0% |\n"
              "| 4 | A\\|B C | 0m | 0% |\n");
    EXPECT_EQ(activity_table_markdown({}), "| # | Activity | Time | Share |\n|---|----------|------|-------|\n");
}

TEST(ReportMarkdown, HighlightsSection) {
    EXPECT_EQ(highlights_markdown({}), "- (none)\n");
    EXPECT_EQ(highlights_markdown({"  ", "Product names: X"}), "- (none)\n");
    EXPECT_EQ(highlights_markdown({"a", "b", "c", "d", "e", "f"}), "- a\n- b\n- c\n- d\n- e\n");
    // What the parse left of '- - Done' loses its second marker here.
    EXPECT_EQ(highlights_markdown({"- Done", "ok"}), "- Done\n- ok\n");
}

TEST(ReportMarkdown, DetailsSections) {
    EXPECT_EQ(activity_details_markdown({{" Coding ", "line one\nline two "}, {"Email", "x"}}),
              "### Coding\n\nline one\nline two\n\n### Email\n\nx\n\n");
}

// --- excerpt ---

TEST(ReportExcerpt, Table) {
    struct Case {
        std::string markdown;
        std::size_t max;
        std::string excerpt;
    };
    const std::string seven_hundred(700, 's');
    for (const Case& c : std::vector<Case>{
             {"# T\n\n## Summary\n\nFirst line.\r\nSecond line.\n\n### Sub\nx\n\n## Highlights\n\n- a\n", 600,
              "First line. Second line. ### Sub x"},
             {"## Summary\n" + seven_hundred + "\n## Next", 600, std::string(600, 's') + "\u2026"},
             {"## Summary\n" + std::string(600, 's'), 600, std::string(600, 's')},
             {"## Summary\nab cd \n", 3, "ab \u2026"},
             {"# Summary\n\ntext\n", 600, ""},
             {"no heading at all", 600, ""},
             {"## Sum\n## Summary\n", 600, ""},
             {"## Executive Summary\n  body  \n", 600, "body"},
             {"## SUMMARY\nbody\n", 600, "body"},
             {"##Summary\nno\n## Notes\nstill no\n  ## summary  \nyes\n##\nkept\n## End\n", 600, "yes ## kept"},
             {"## Summary\nÉté en été\n", 4, "Été \u2026"},
         }) {
        EXPECT_EQ(extract_summary_excerpt(c.markdown, c.max), c.excerpt) << c.markdown;
    }
}

}  // namespace
