#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "domain/capture_classification.hpp"

TEST(UnrelatedRule, CategoryThenScore) {
    struct Case {
        const char* category;
        std::int64_t score;
        bool unrelated;
    };
    const Case cases[] = {
        {"distracted", 90, true},
        {"distracted", 0, true},
        {"not_relevant", 0, true},
        {"not_relevant", 100, true},
        {"relevant", 10, false},
        {"productive", 10, false},
        {"relevant", 0, false},
        {"unclear", 1, true},
        {"unclear", 49, true},
        {"unclear", 0, false},
        {"unclear", 50, false},
        {"unclear", -5, false},
        {"Not_Relevant", 80, false},  // compared exactly: another case...
        {" not_relevant", 80, false},  // ...or a leading blank is just another category
        {"Not_Relevant", 30, true},
        {"Relevant", 30, true},
        {"", 30, true},
        {"", 0, false},
        {"unclear", std::numeric_limits<std::int64_t>::min(), false},
        {"unclear", std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(domain::capture_classification::is_unrelated(c.category, c.score), c.unrelated)
            << "'" << c.category << "' " << c.score;
    }
}

TEST(UnrelatedRule, TallyCountsIntoOneBucketAndIgnoresIndicesPastTheEnd) {
    using domain::capture_classification::tally_capture_total_and_unrelated;
    std::vector<std::uint64_t> totals(3, 0), unrelated(3, 0);
    tally_capture_total_and_unrelated(totals, unrelated, 1, "relevant", 10);
    tally_capture_total_and_unrelated(totals, unrelated, 1, "unclear", 49);
    tally_capture_total_and_unrelated(totals, unrelated, 2, "not_relevant", 0);
    tally_capture_total_and_unrelated(totals, unrelated, 2, "unclear", 0);
    tally_capture_total_and_unrelated(totals, unrelated, 3, "distracted", 5);  // == length: nothing
    tally_capture_total_and_unrelated(totals, unrelated, std::numeric_limits<std::uint64_t>::max(), "distracted", 5);
    EXPECT_EQ(totals, (std::vector<std::uint64_t>{0, 2, 2}));
    EXPECT_EQ(unrelated, (std::vector<std::uint64_t>{0, 1, 1}));

    std::vector<std::uint64_t> none;
    tally_capture_total_and_unrelated(none, none, 0, "distracted", 5);
    EXPECT_TRUE(none.empty());

    // Counters stop at their largest value.
    std::vector<std::uint64_t> full(1, std::numeric_limits<std::uint64_t>::max());
    std::vector<std::uint64_t> full_unrelated = full;
    tally_capture_total_and_unrelated(full, full_unrelated, 0, "distracted", 5);
    EXPECT_EQ(full[0], std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(full_unrelated[0], std::numeric_limits<std::uint64_t>::max());
}
