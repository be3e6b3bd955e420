#include <gtest/gtest.h>

#include <limits>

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
