#include <gtest/gtest.h>

#include <string>

#include "domain/activity_label.hpp"

namespace {

struct LabelCase {
    std::string label;
    std::string app;
    std::string title;
    std::string expected;
};

TEST(ActivityLabel, NormalisesToAShortLabel) {
    const std::string long_title = "  A very long document title that keeps going on and on  ";
    const LabelCase cases[] = {
        {"Coding", "Code", "main.rs", "Coding - main.rs"},
        {"Reading the project plan", "Docs", "plan.md", "Reading the project plan"},
        {"Mail", "Mail", "Inbox", "Mail - Inbox"},
        {"Inbox", "Mail", "Inbox", "Inbox"},
        {"inbox", "Mail", "Inbox", "inbox - Inbox"},
        {"  ", "Safari", "", "Safari:"},
        {"", "Terminal", "build logs for the release candidate", "Terminal: build logs for the r"},
        {"Docs", "Editor", long_title, "Docs - A very long document ti"},
        {"  Writing  ", "Pages", "   ", "Writing - Pages"},
        {"Unknown", "Code", "main.rs", "Unknown - main.rs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(domain::activity_label::normalize_short_activity_label(c.label, c.app, c.title), c.expected)
            << "label '" << c.label << "'";
    }
    // Characters, not bytes: 40 two-byte letters become 30 letters.
    std::string umlauts;
    for (int i = 0; i < 40; ++i) umlauts += "\xC3\xA4";  // ä
    std::string expected;
    for (int i = 0; i < 30; ++i) expected += "\xC3\xA4";
    EXPECT_EQ(domain::activity_label::normalize_short_activity_label(umlauts, "App", "Title"), expected);
}

}  // namespace
