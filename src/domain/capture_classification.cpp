#include "domain/capture_classification.hpp"

#include <limits>

namespace domain::capture_classification {

bool is_unrelated(std::string_view category, std::int64_t relevance_score) {
    if (category == "distracted" || category == "not_relevant") return true;
    if (category == "relevant" || category == "productive") return false;
    return relevance_score >= 1 && relevance_score <= 49;
}

namespace {
void add_one(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}
}  // namespace

void tally_capture_total_and_unrelated(std::span<std::uint64_t> totals, std::span<std::uint64_t> unrelated,
                                       std::uint64_t index, std::string_view category,
                                       std::int64_t relevance_score) {
    if (index >= totals.size()) return;
    add_one(totals[index]);
    if (index < unrelated.size() && is_unrelated(category, relevance_score)) add_one(unrelated[index]);
}

}  // namespace domain::capture_classification
