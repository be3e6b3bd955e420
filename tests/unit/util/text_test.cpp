#include <gtest/gtest.h>

#include "util/text.hpp"

namespace tx = util::text;

TEST(Text, CountsAndCutsByCharacters) {
    struct Case {
        const char* text;
        std::size_t max;
        const char* cut;
        std::size_t count;
    };
    const Case cases[] = {
        {"hello", 3, "hel", 5},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9", 5},                 // é takes two bytes
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2, "\xE2\x82\xAC\xE2\x82\xAC", 3},  // €€€
        {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80", 3},  // an emoji takes four
        {"abc", 3, "abc", 3},
        {"abc", 10, "abc", 3},
        {"abc", 0, "", 3},
        {"", 5, "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tx::truncate_utf8(c.text, c.max), c.cut) << c.text;
        EXPECT_EQ(tx::char_count(c.text), c.count) << c.text;
    }
    std::string long_text;
    for (int i = 0; i < 2500; ++i) long_text += (i % 3 == 0) ? "\xED\x95\x9C" : (i % 3 == 1 ? "\xC3\xB1" : "x");
    auto cut = tx::truncate_utf8(long_text, 2000);
    EXPECT_EQ(tx::char_count(cut), 2000u);
    EXPECT_TRUE(tx::is_valid_utf8(cut));
    EXPECT_EQ(long_text.compare(0, cut.size(), cut), 0);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        const char* text;
        const char* trimmed;
        const char* ascii_trimmed;
    };
    const Case cases[] = {
        {"  a b \t\n", "a b", "a b"},
        {"\xE3\x80\x80goal\xC2\xA0", "goal", "\xE3\x80\x80goal\xC2\xA0"},  // ideographic space, no-break space
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},      // a zero-width space is no white space
        {" \xE2\x80\xA8 ", "", "\xE2\x80\xA8"},                             // line separator
        {"", "", ""},
        {"\xFF  ", "\xFF", "\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tx::trim(c.text), c.trimmed) << c.text;
        EXPECT_EQ(tx::trim_ascii(c.text), c.ascii_trimmed) << c.text;
        EXPECT_EQ(tx::is_blank(c.text), std::string(c.trimmed).empty()) << c.text;
    }
}

TEST(Text, LowerCasing) {
    EXPECT_EQ(tx::to_lower("ÀÉÎ Straße ΣΑΣ ABC"), "àéî straße σας abc");
    EXPECT_EQ(tx::to_lower("I\xC4\xB0"), "ii\xCC\x87");  // no Turkish rules, whatever the locale
    EXPECT_EQ(tx::ascii_lower("ÀBc-Z"), "Àbc-z");
    EXPECT_TRUE(tx::starts_with_ascii_ci("LLM Request Failed: x", "llm request failed:"));
    EXPECT_FALSE(tx::starts_with_ascii_ci("LLM", "llm request"));
}

TEST(Text, SanitizeReplacesEachBadSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain é", "plain é"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},                   // a cut-off sequence is one replacement
        {"\xC0\xAF", r + r},               // overlong: two bad bytes
        {"\xED\xA0\x80", r + r + r},       // a surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tx::sanitize_utf8(c.in), c.out);
        EXPECT_EQ(tx::is_valid_utf8(c.in), c.in == c.out);
        EXPECT_TRUE(tx::is_valid_utf8(tx::sanitize_utf8(c.in)));
    }
}

TEST(Text, ValidityOfSequencesAnywhereInLongAsciiRuns) {
    // Runs of ASCII are skipped in words of eight bytes: a sequence at every
    // offset around a word's edge must still be judged.
    const std::pair<std::string, bool> pieces[] = {
        {"\xC3\xA9", true}, {"\xE2\x9A\xA0", true}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
        {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\x80", false},
    };
    for (const auto& [piece, valid] : pieces) {
        for (std::size_t before = 0; before < 20; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string s = std::string(before, 'a') + piece + std::string(after, 'b');
                EXPECT_EQ(tx::is_valid_utf8(s), valid) << before << " " << after;
            }
        }
        // Cut off at the end of a run.
        if (valid && piece.size() > 1) {
            EXPECT_FALSE(tx::is_valid_utf8(std::string(16, 'a') + piece.substr(0, piece.size() - 1)));
        }
    }
    EXPECT_TRUE(tx::is_valid_utf8(std::string(1000, 'x')));
    EXPECT_TRUE(tx::is_valid_utf8(""));
}

TEST(Text, DebugQuoteEscapes) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"/home/u/.env", R"("/home/u/.env")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
        {std::string("\0\x1b\x7f", 3), R"("\0\u{1b}\u{7f}")"},
        {"caf\xC3\xA9 \xFF\xFE", R"("café \xFF\xFE")"},
        {"it's", R"("it's")"},
    };
    for (const auto& c : cases) EXPECT_EQ(tx::debug_quote(c.in), c.out);
}
