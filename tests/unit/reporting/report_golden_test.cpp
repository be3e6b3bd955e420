// Both prompts and both report markdowns against their expected bytes in
// report_golden/ (with PELLMARSH_UPDATE_GOLDEN=1 the files are rewritten
// instead; review the diff before committing).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reporting/report_builder.hpp"
#include "support/test_support.hpp"

namespace {

using namespace reporting::report_builder;

void expect_golden(const std::string& name, const std::string& actual) {
    const auto path = std::filesystem::path(PELLMARSH_TEST_DIR) / "unit/reporting/report_golden" / name;
    if (std::getenv("PELLMARSH_UPDATE_GOLDEN")) {
        test::write_text(path, actual);
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(actual, test::read_text(path)) << name;
}

const std::vector<DenseActivity> kDense = {
    {"Writing the parser", "Code", 12},
    {"Écrire \"docs\"", "", 3},
};

const std::vector<WeeklyDayInput> kDays = {
    {"2025-03-10", "Worked on the parser.", 5400},
    {"2025-03-11", "", 3900},
    {"2025-03-13", "Docs \u2014 and tests.", 59},
};

const std::vector<ActivityShare> kRows = {
    {"Writing the parser", "Code", 3600, 67, 0},
    {"Other", "", 600, 11, 0},
    {"Docs | notes\nmore", "", 1200, 22, 0},
};

const std::vector<ActivityDetail> kDetails = {
    {"Writing the parser", "Split the reader into two passes.\nAdded tests for fences."},
    {"Docs | notes\nmore", "Rewrote the intro."},
};

const std::vector<std::string> kHighlights = {"1. Parser merged\n2. Tests green", "- Docs reviewed"};

TEST(ReportGolden, DailyPrompt) {
    expect_golden("daily_prompt_rate_off.txt",
                  daily_prompt("2025-03-14 (Friday)", "Ship the parser", 5400, 7200, kDense, "auto", false));
    expect_golden("daily_prompt_rate_on.txt",
                  daily_prompt("2025-03-14 (Friday)", "Ship the parser", 5400, 7200, kDense, " ZH-TW ", true));
}

TEST(ReportGolden, WeeklyPrompt) {
    expect_golden("weekly_prompt_rate_off.txt",
                  weekly_prompt("2025-03-10 \u2013 2025-03-16", "Ship the parser", 9359, 20000, kDense, kDays, "de",
                                false));
    expect_golden("weekly_prompt_rate_on.txt", weekly_prompt("2025-03-10 \u2013 2025-03-16", "", -60, 0, {}, kDays,
                                                             "pt", true));
}

TEST(ReportGolden, DailyMarkdown) {
    expect_golden("daily_markdown_rate_on_details.md",
                  assemble_daily_markdown("2025-03-14 (Friday)", 5400, 7200, kRows, "  Good day.\n", kDetails,
                                          kHighlights, "2025-03-14 18:05", true));
    expect_golden("daily_markdown_rate_off_no_details.md",
                  assemble_daily_markdown("2025-03-14 (Friday)", 5400, 7200, kRows, "Good day.", {}, {},
                                          "2025-03-14 18:05", false));
}

TEST(ReportGolden, WeeklyMarkdown) {
    expect_golden("weekly_markdown_rate_on_details.md",
                  assemble_weekly_markdown("2025-03-10 \u2013 2025-03-16", 9359, 20000, kRows, kDays, "Good week.",
                                           kDetails, kHighlights, "2025-03-16 20:00", true));
    expect_golden("weekly_markdown_rate_off_no_details.md",
                  assemble_weekly_markdown("2025-03-10 \u2013 2025-03-16", 9359, 20000, kRows, {}, "Good week.", {},
                                           kHighlights, "2025-03-16 20:00", false));
}

}  // namespace
