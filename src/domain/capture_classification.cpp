#include "domain/capture_classification.hpp"

namespace domain::capture_classification {

bool is_unrelated(std::string_view category, std::int64_t relevance_score) {
    if (category == "distracted" || category == "not_relevant") return true;
    if (category == "relevant" || category == "productive") return false;
    return relevance_score >= 1 && relevance_score <= 49;
}

}  // namespace domain::capture_classification
