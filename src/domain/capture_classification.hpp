#pragma once
// Whether a classified capture counts as unrelated to the user's goal: the
// one rule every part of the program applies to a verdict.
#include <cstdint>
#include <span>
#include <string_view>

namespace domain::capture_classification {

// True for category "distracted" or "not_relevant"; false for "relevant" or
// "productive"; for any other category, true exactly when the relevance score
// lies from 1 to 49. The category is compared byte for byte (no trimming, no
// change of case).
bool is_unrelated(std::string_view category, std::int64_t relevance_score);

// Counts one capture into chart bucket `index`: one more in `totals`, and one
// more in `unrelated` when is_unrelated(category, relevance_score). An index
// that is not below the length of `totals` counts nothing (nor one beyond
// `unrelated`, which callers size alike). Counters stop at their largest
// value instead of wrapping.
void tally_capture_total_and_unrelated(std::span<std::uint64_t> totals, std::span<std::uint64_t> unrelated,
                                       std::uint64_t index, std::string_view category,
                                       std::int64_t relevance_score);

}  // namespace domain::capture_classification
