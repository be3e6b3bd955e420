#include "reporting/dto.hpp"

namespace reporting::dto {

util::json::Ordered to_json(const ActivityShare& row) {
    util::json::Ordered out = util::json::Ordered::object();
    out["label"] = row.label;
    out["app"] = row.app;
    out["seconds"] = row.seconds;
    out["percent"] = row.percent;
    out["samples"] = row.samples;
    return out;
}

util::json::Ordered to_json(const std::vector<ActivityShare>& rows) {
    util::json::Ordered out = util::json::Ordered::array();
    for (const auto& row : rows) out.push_back(to_json(row));
    return out;
}

std::string activities_to_json_text(const std::vector<ActivityShare>& rows) {
    return util::json::dump_compact(to_json(rows));
}

namespace {

std::optional<ActivityShare> read_share(const util::json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    auto field = [&](const char* key) -> const util::json::Value* {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    };
    const auto* label = field("label");
    const auto* app = field("app");
    const auto* seconds = field("seconds");
    const auto* percent = field("percent");
    const auto* samples = field("samples");
    if (!label || !app || !seconds || !percent || !samples) return std::nullopt;
    auto l = util::json::read_string(*label);
    auto a = util::json::read_string(*app);
    auto s = util::json::read_i64(*seconds);
    auto p = util::json::read_i64(*percent);
    auto n = util::json::read_i64(*samples);
    if (!l || !a || !s || !p || !n) return std::nullopt;
    return ActivityShare{std::move(l).value(), std::move(a).value(), *s, *p, *n};
}

}  // namespace

std::optional<std::vector<ActivityShare>> read_activity_shares(std::string_view text) {
    // "-0" is an integer here like any number written without a fraction.
    auto parsed = util::json::parse(text, util::json::NegativeZero::Integer);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<ActivityShare> rows;
    rows.reserve(parsed->size());
    for (const auto& item : *parsed) {
        auto row = read_share(item);
        if (!row) return std::nullopt;
        rows.push_back(std::move(*row));
    }
    return rows;
}

}  // namespace reporting::dto
