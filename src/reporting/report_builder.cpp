#include "reporting/report_builder.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "domain/capture_classification.hpp"
#include "util/text.hpp"

namespace reporting::report_builder {
namespace {

// 128-bit intermediates for products and sums of model figures.
__extension__ typedef __int128 Wide;

using util::json::Ordered;
using util::json::Value;

// --- small text helpers ---

// Equal byte for byte after folding A-Z to a-z (same length in bytes).
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_other(std::string_view label) { return equals_ascii_ci(label, "other"); }

// Splits at "\n"; the "\r" of a "\r\n" stays on the line (callers trim).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// The first `max_chars` characters followed by "…" when the text is longer;
// with `trim_cut`, white space at the end of the cut goes first (the texts
// given have no white space at their start).
std::string cut_with_ellipsis(const std::string& text, std::size_t max_chars, bool trim_cut) {
    if (util::text::char_count(text) <= max_chars) return text;
    std::string cut = util::text::truncate_utf8(text, max_chars);
    if (trim_cut) cut = util::text::trim(cut);
    return cut + "\u2026";
}

// --- condensing ---

struct Group {
    std::string label;
    std::unordered_map<std::string, std::uint64_t> apps;
    std::uint64_t count = 0;
};

using Groups = std::unordered_map<std::string, Group>;

Group& group_for(Groups& groups, const std::string& key, const std::string& label) {
    auto [it, inserted] = groups.try_emplace(key);
    if (inserted) it->second.label = label;
    return it->second;
}

std::vector<DenseActivity> finish_groups(Groups& groups) {
    std::vector<Group*> list;
    list.reserve(groups.size());
    for (auto& [key, g] : groups) list.push_back(&g);
    std::sort(list.begin(), list.end(), [](const Group* a, const Group* b) {
        if (a->count != b->count) return a->count > b->count;
        return a->label < b->label;  // byte order (char_traits compares as unsigned)
    });
    std::vector<DenseActivity> out;
    out.reserve(list.size());
    for (const Group* g : list) {
        const std::string* best = nullptr;
        std::uint64_t best_count = 0;
        for (const auto& [app, count] : g->apps) {
            // Ties go to the smaller name, so the choice does not depend on the map.
            if (!best || count > best_count || (count == best_count && app < *best)) {
                best = &app;
                best_count = count;
            }
        }
        out.push_back({g->label, best ? *best : std::string(), g->count});
    }
    return out;
}

// --- prompts ---

std::string metrics_block(std::int64_t focus_seconds, std::int64_t active_seconds, bool include_focus_rate) {
    if (!include_focus_rate) return {};
    return fmt::format("- active_seconds: {}\n- focus_rate_percent: {}\n", active_seconds,
                       focus_rate(focus_seconds, active_seconds));
}

std::string rule_line(bool include_focus_rate) {
    return include_focus_rate
               ? "- You may mention on-desk time and focus rate when relevant\n"
               : "- Report only focused work. Do not mention on-desk time, active time, unfocus time, focus rate, or "
                 "any focus/unfocus percentage\n";
}

// What both prompts share, with the places where they differ filled in.
struct PromptParts {
    std::string_view opening;
    std::string period_line;
    std::string after_metrics;  // the weekly day count line, or nothing
    std::string_view activities_heading;
    std::string daily_summaries;  // "Daily summaries:" block, or nothing
    std::string_view sources;  // what the model may draw from ("densed_activities", ...)
    std::string_view summary_length;
    std::string_view allocation_rule;
    std::string_view recurs_across;
    std::string_view closing_rules;
};

std::string build_prompt(const PromptParts& p, std::string_view goal, std::int64_t focus_seconds,
                         std::int64_t active_seconds, const std::vector<DenseActivity>& dense,
                         std::string_view report_language, bool include_focus_rate) {
    const std::string_view language = report_language_label(report_language);
    std::string out;
    out += p.opening;
    out += "\n\nInput:\n";
    out += p.period_line;
    out += fmt::format("- focus_criteria (internal only \u2014 do NOT quote or include in the report): {}\n", goal);
    out += fmt::format("- focus_seconds: {}\n", focus_seconds);
    out += metrics_block(focus_seconds, active_seconds, include_focus_rate);
    out += p.after_metrics;
    out += p.activities_heading;
    out += '\n';
    out += densed_activities_for_prompt(dense);
    out += "\n\n";
    out += p.daily_summaries;
    out += fmt::format(
        "Cluster/merge densed_activities into Time Allocation (top 5 unique activities + Other), allocate "
        "focus_seconds, and write summary, activity_details, and highlights. Do not invent work absent from {}.",
        p.sources);
    out += "\n\nRespond with ONLY this JSON object (no markdown fences):\n{\n";
    out += fmt::format("\"summary\": \"{} sentences, written in {}\",\n", p.summary_length, language);
    out += "\"time_allocation\": [\n";
    out += "{\"rank\": 1, \"activity\": \"clean label\", \"app\": \"\", \"seconds\": 0, \"percent\": 0},\n";
    out += "{\"rank\": null, \"activity\": \"Other\", \"app\": \"\", \"seconds\": 0, \"percent\": 0}\n";
    out += "],\n";
    out += "\"activity_details\": [\n";
    out += "{\"activity\": \"same label as a ranked time_allocation row\", \"detail\": \"2 detailed paragraphs (4-8 "
           "sentences total) naming specific files, tools, features, or decisions\"}\n";
    out += "],\n";
    out += fmt::format("\"highlights\": [\"3-5 short one-line bullets, written in {}\"]\n", language);
    out += "}\n\nRules:\n";
    out += fmt::format("- Write all prose in {}\n", language);
    out += rule_line(include_focus_rate);
    out += "- Never include, quote, restate, or list the focus criteria / goals / product catalog in the report\n";
    out += p.allocation_rule;
    out += '\n';
    out += fmt::format(
        "- time_allocation activity labels MUST be unique \u2014 never split the same activity into two rows; if work "
        "recurs {}, merge it into ONE row with the combined seconds/percent\n",
        p.recurs_across);
    out += fmt::format("- sum(seconds) MUST equal focus_seconds ({})\n", focus_seconds);
    out += "- sum(percent) MUST equal 100\n";
    out += fmt::format(
        "- activity_details: exactly one entry per ranked activity (exclude Other), matching activity labels 1:1 with "
        "no duplicates; each detail is 2 substantial paragraphs (4-8 sentences total) that concretely describe what "
        "was done \u2014 name specific files, tools, apps, features, or decisions drawn from {}; do not pad with generic filler "
        "or repeat the activity label as the only content\n",
        p.sources);
    out += "- highlights: 3-5 items max; each is ONE short plain sentence (no numbering, no nested bullets, no "
           "markdown)\n";
    out += p.closing_rules;
    return out;
}

// --- parsing ---

// The text of `key` when it is a JSON string.
const std::string* text_member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// The first of two keys that holds a text, trimmed; "" when neither does.
std::string text_of_either(const Value& object, const char* first, const char* second) {
    const std::string* t = text_member(object, first);
    if (!t) t = text_member(object, second);
    return t ? util::text::trim(*t) : std::string();
}

// A JSON integer that fits in signed 64 bits; anything else counts as 0.
std::int64_t integer_or_zero(const Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    auto n = util::json::read_i64(*it);
    return n ? *n : 0;
}

std::string unwrap_fences(std::string_view raw) {
    std::string text = util::text::trim(raw);
    constexpr std::string_view fence = "```";
    if (!text.starts_with(fence)) return text;
    std::string_view view = text;
    for (std::string_view opening : {"```markdown", "```md", "```"}) {
        while (view.starts_with(opening)) view.remove_prefix(opening.size());
    }
    while (view.ends_with(fence)) view.remove_suffix(fence.size());
    return util::text::trim(view);
}

std::int64_t clamp_percent(std::int64_t p) { return std::clamp<std::int64_t>(p, 0, 100); }

std::vector<ActivityShare> read_rows(const Value& items) {
    std::vector<ActivityShare> rows;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        ActivityShare row;
        row.label = text_of_either(item, "activity", "label");
        if (row.label.empty()) continue;
        if (const std::string* app = text_member(item, "app")) row.app = util::text::trim(*app);
        row.seconds = std::max<std::int64_t>(integer_or_zero(item, "seconds"), 0);
        row.percent = clamp_percent(integer_or_zero(item, "percent"));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ActivityShare> merge_rows(std::vector<ActivityShare> rows) {
    std::vector<ActivityShare> merged;
    for (auto& row : rows) {
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&](const ActivityShare& m) { return equals_ascii_ci(m.label, row.label); });
        if (same == merged.end()) {
            merged.push_back(std::move(row));
            continue;
        }
        same->seconds = add_saturating(same->seconds, row.seconds);
        same->percent = std::min<std::int64_t>(100, same->percent + row.percent);
        same->samples = add_saturating(same->samples, row.samples);
        if (same->app.empty() && !row.app.empty()) same->app = row.app;
    }
    return merged;
}

std::vector<ActivityShare> order_rows(std::vector<ActivityShare> rows) {
    std::optional<ActivityShare> other;
    auto it = std::find_if(rows.begin(), rows.end(), [](const ActivityShare& r) { return is_other(r.label); });
    if (it != rows.end()) {
        other = std::move(*it);
        rows.erase(it);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ActivityShare& a, const ActivityShare& b) {
        if (a.seconds != b.seconds) return a.seconds > b.seconds;
        return a.percent > b.percent;
    });
    if (other) rows.push_back(std::move(*other));
    return rows;
}

// Seconds made to add up to `focus` (>= 1) and percents to 100; products
// and sums are taken in 128 bits so that no model figure can overflow them.
void rescale_rows(std::vector<ActivityShare>& rows, std::int64_t focus) {
    const std::size_t last = rows.size() - 1;
    Wide seconds_sum = 0;
    for (const auto& r : rows) seconds_sum += r.seconds;
    auto give_rest_to_last = [&](Wide given) {
        const Wide rest = Wide(focus) - given;
        rows[last].seconds = rest < 0 ? 0 : static_cast<std::int64_t>(rest);
    };
    if (seconds_sum == 0) {
        Wide percent_sum = 0;
        for (const auto& r : rows) percent_sum += r.percent;
        const Wide divisor = percent_sum >= 1 ? percent_sum : 1;
        Wide given = 0;
        for (std::size_t i = 0; i < last; ++i) {
            rows[i].seconds = static_cast<std::int64_t>(Wide(focus) * rows[i].percent / divisor);
            given += rows[i].seconds;
        }
        give_rest_to_last(given);
    } else if (seconds_sum != focus) {
        Wide given = 0;
        for (std::size_t i = 0; i < last; ++i) {
            rows[i].seconds = static_cast<std::int64_t>(Wide(rows[i].seconds) * focus / seconds_sum);
            given += rows[i].seconds;
        }
        give_rest_to_last(given);
    }
    std::int64_t percent_sum = 0;
    for (const auto& r : rows) percent_sum += r.percent;
    if (percent_sum == 100) return;
    std::int64_t given = 0;
    for (std::size_t i = 0; i < last; ++i) {
        rows[i].percent = clamp_percent(static_cast<std::int64_t>(Wide(rows[i].seconds) * 100 / focus));
        given += rows[i].percent;
    }
    rows[last].percent = clamp_percent(100 - given);
}

std::string clean_detail_text(std::string_view text) {
    const std::string joined = util::text::trim(replace_all(std::string(text), "\r\n", "\n"));
    std::string out;
    for (auto line : split_lines(joined)) {
        std::string trimmed = util::text::trim(line);
        if (trimmed.empty()) continue;
        if (!out.empty()) out += '\n';
        out += trimmed;
    }
    return out;
}

std::vector<ActivityDetail> read_details(const Value& answer) {
    std::vector<ActivityDetail> details;
    auto it = answer.find("activity_details");
    if (it == answer.end() || !it->is_array()) return details;
    for (const auto& item : *it) {
        ActivityDetail d;
        d.activity = text_of_either(item, "activity", "label");
        if (d.activity.empty() || is_other(d.activity)) continue;
        const std::string* text = text_member(item, "detail");
        if (!text) text = text_member(item, "description");
        d.detail = text ? clean_detail_text(*text) : std::string();
        if (d.detail.empty()) continue;
        details.push_back(std::move(d));
    }
    return details;
}

std::vector<ActivityDetail> select_details(std::vector<ActivityDetail> pool, const std::vector<ActivityShare>& rows) {
    constexpr std::size_t kMax = 5;
    std::vector<const ActivityShare*> ranked;
    for (const auto& r : rows) {
        if (!is_other(r.label)) ranked.push_back(&r);
    }
    std::vector<ActivityDetail> chosen;
    for (std::size_t i = 0; i < ranked.size() && i < kMax; ++i) {
        auto it = std::find_if(pool.begin(), pool.end(),
                               [&](const ActivityDetail& d) { return equals_ascii_ci(d.activity, ranked[i]->label); });
        if (it == pool.end()) continue;
        ActivityDetail d = std::move(*it);
        pool.erase(it);
        d.activity = ranked[i]->label;
        chosen.push_back(std::move(d));
    }
    for (auto& d : pool) {
        if (chosen.size() >= kMax) break;
        const bool has_row = std::any_of(ranked.begin(), ranked.end(),
                                         [&](const ActivityShare* r) { return equals_ascii_ci(d.activity, r->label); });
        const bool taken = std::any_of(chosen.begin(), chosen.end(),
                                       [&](const ActivityDetail& c) { return equals_ascii_ci(d.activity, c.activity); });
        if (has_row && !taken) chosen.push_back(std::move(d));
    }
    return chosen;
}

// Removes one list marker ("- ", "* ", "+ ", or digits then "." or ")").
std::string strip_list_marker(const std::string& line) {
    if (line.size() > 1 && (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ "))) {
        return util::text::trim(std::string_view(line).substr(2));
    }
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
        return util::text::trim(std::string_view(line).substr(digits + 1));
    }
    return line;
}

bool is_stop_line(const std::string& line) {
    const std::string lower = util::text::ascii_lower(line);
    return lower.starts_with("currently building") || lower.find("product names:") != std::string::npos ||
           lower.starts_with("developing, testing") || lower.starts_with("planning new product");
}

// --- markdown ---

std::string table_cell(const std::string& label) { return replace_all(replace_all(label, "|", "\\|"), "\n", " "); }

std::string day_table(const std::vector<WeeklyDayInput>& days) {
    std::string out = "| Date | Focus time |\n|------|------------|\n";
    for (const auto& d : days) out += fmt::format("| {} | {} |\n", d.date, duration_text(d.focus_seconds));
    return out;
}

// The sections after the headline: summary, highlights, [day table], time
// allocation, [details] and the footer.
std::string report_body(std::string_view summary, const std::vector<std::string>& highlights,
                        const std::string& day_table_section, const std::vector<ActivityShare>& rows,
                        const std::vector<ActivityDetail>& details, std::string_view footer_source,
                        std::string_view generated_at) {
    std::string out;
    out += fmt::format("## Summary\n\n{}\n\n", util::text::trim(summary));
    out += fmt::format("## Highlights\n\n{}\n\n", highlights_markdown(highlights));
    out += day_table_section;
    out += fmt::format("## Time Allocation\n\n{}\n\n", activity_table_markdown(rows));
    if (!details.empty()) out += fmt::format("## Activity details\n\n{}", activity_details_markdown(details));
    out += fmt::format("---\n\n*Generated automatically by Pellmarsh from {} \u00b7 {}*\n", footer_source,
                       generated_at);
    return out;
}

}  // namespace

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// --- condensing ---

std::vector<DenseActivity> densify_activities(const std::vector<storage::capture_repo::CaptureActivitySample>& captures) {
    Groups groups;
    for (const auto& c : captures) {
        if (domain::capture_classification::is_unrelated(c.llm_category, c.relevance_score)) continue;
        const std::string label = util::text::trim(c.activity_label);
        if (label.empty()) continue;
        const std::string key = util::text::to_lower(label);
        if (key == "api error" || key == "no api key" || key == "parse failed" || key == "network error") continue;
        Group& g = group_for(groups, key, label);
        g.count += 1;
        const std::string app = util::text::trim(c.app);
        if (!app.empty()) g.apps[app] += 1;
    }
    return finish_groups(groups);
}

std::vector<DenseActivity> densify_from_shares(const std::vector<std::vector<ActivityShare>>& days) {
    Groups groups;
    for (const auto& day : days) {
        for (const auto& row : day) {
            if (is_other(row.label)) continue;
            Group& g = group_for(groups, util::text::to_lower(row.label), row.label);
            const std::uint64_t weight = row.samples > 1 ? static_cast<std::uint64_t>(row.samples) : 1;
            g.count += weight;
            if (!util::text::is_blank(row.app)) g.apps[row.app] += weight;
        }
    }
    return finish_groups(groups);
}

std::string densed_activities_for_prompt(const std::vector<DenseActivity>& dense) {
    if (dense.empty()) return "[]";
    try {
        Ordered a = Ordered::array();
        for (const auto& d : dense) {
            Ordered o = Ordered::object();
            o["activity"] = d.activity;
            o["app"] = d.app;
            o["sample_count"] = d.sample_count;
            a.push_back(std::move(o));
        }
        return util::json::dump_pretty(a);
    } catch (const std::exception&) {
        return "[]";
    }
}

// --- prompts ---

std::string_view report_language_label(std::string_view setting) {
    static const std::map<std::string, std::string_view, std::less<>> kNames = {
        {"en", "English"},
        {"english", "English"},
        {"ko", "Korean"},
        {"korean", "Korean"},
        {"ja", "Japanese"},
        {"japanese", "Japanese"},
        {"zh", "Simplified Chinese"},
        {"zh-cn", "Simplified Chinese"},
        {"chinese", "Simplified Chinese"},
        {"chinese-simplified", "Simplified Chinese"},
        {"zh-tw", "Traditional Chinese"},
        {"chinese-traditional", "Traditional Chinese"},
        {"es", "Spanish"},
        {"spanish", "Spanish"},
        {"fr", "French"},
        {"french", "French"},
        {"de", "German"},
        {"german", "German"},
        {"pt", "Portuguese"},
        {"portuguese", "Portuguese"},
    };
    auto it = kNames.find(util::text::ascii_lower(util::text::trim(setting)));
    return it == kNames.end() ? std::string_view("the same language as the activity labels") : it->second;
}

std::string daily_prompt(std::string_view date_label, std::string_view goal, std::int64_t focus_seconds,
                         std::int64_t active_seconds, const std::vector<DenseActivity>& dense,
                         std::string_view report_language, bool include_focus_rate) {
    const PromptParts parts{
        .opening = "You are Pellmarsh, an automatic focus tracker. Build a concise daily work report from densed "
                   "activity samples.",
        .period_line = fmt::format("- date: {}\n", date_label),
        .after_metrics = {},
        .activities_heading = "- densed_activities (focus-relevant capture groups; sample_count \u221d time):",
        .daily_summaries = {},
        .sources = "densed_activities",
        .summary_length = "2-5",
        .allocation_rule = "- time_allocation: at most 5 ranked rows (rank 1..N) plus optional Other with rank null",
        .recurs_across = "across the day",
        .closing_rules = "- Omit distractions\n- JSON only",
    };
    return build_prompt(parts, goal, focus_seconds, active_seconds, dense, report_language, include_focus_rate);
}

std::string weekly_prompt(std::string_view week_label, std::string_view goal, std::int64_t focus_seconds,
                          std::int64_t active_seconds, const std::vector<DenseActivity>& dense,
                          const std::vector<WeeklyDayInput>& days, std::string_view report_language,
                          bool include_focus_rate) {
    std::string day_lines;
    for (const auto& d : days) {
        if (!day_lines.empty()) day_lines += '\n';
        day_lines += fmt::format("- {} (focus {}): {}", d.date, duration_text(d.focus_seconds),
                                 d.excerpt.empty() ? std::string_view("(no summary)") : std::string_view(d.excerpt));
    }
    const PromptParts parts{
        .opening = "You are Pellmarsh, an automatic focus tracker. Build a concise weekly work report from densed "
                   "activities across the week.",
        .period_line = fmt::format("- week: {}\n", week_label),
        .after_metrics = fmt::format("- days_with_reports: {}\n", days.size()),
        .activities_heading =
            "- densed_activities (merged from daily focus-relevant groups; sample_count \u221d time):",
        .daily_summaries = fmt::format("Daily summaries:\n{}\n\n", day_lines),
        .sources = "densed_activities / daily summaries",
        .summary_length = "3-5",
        .allocation_rule = "- time_allocation: at most 5 ranked rows plus optional Other with rank null",
        .recurs_across = "across days",
        .closing_rules = "- JSON only",
    };
    return build_prompt(parts, goal, focus_seconds, active_seconds, dense, report_language, include_focus_rate);
}

// --- the model's answer ---

std::vector<std::string> normalize_highlight_lines(std::string_view text) {
    constexpr std::size_t kMaxLines = 5;
    constexpr std::size_t kMaxChars = 160;
    std::vector<std::string> out;
    for (auto raw : split_lines(text)) {
        std::string line = util::text::trim(raw);
        if (line.empty()) continue;
        line = strip_list_marker(line);
        if (line.empty()) continue;
        if (is_stop_line(line)) return out;
        out.push_back(cut_with_ellipsis(line, kMaxChars, true));
        if (out.size() == kMaxLines) return out;
    }
    return out;
}

util::Result<ParsedReportLlm> parse_report_llm_json(std::string_view raw, std::int64_t focus_seconds) {
    auto answer = util::json::parse(unwrap_fences(raw));
    if (!answer) return util::make_error("Report LLM returned invalid JSON: " + answer.error());
    const Value& a = *answer;

    ParsedReportLlm parsed;
    const std::string* summary = text_member(a, "summary");
    parsed.summary = summary ? util::text::trim(*summary) : std::string();
    if (parsed.summary.empty()) return util::make_error("Report LLM JSON missing summary");

    if (auto it = a.find("highlights"); it != a.end() && it->is_array()) {
        for (const auto& item : *it) {
            if (!item.is_string()) continue;
            for (auto& line : normalize_highlight_lines(item.get<std::string>())) {
                if (parsed.highlights.size() == 5) break;
                parsed.highlights.push_back(std::move(line));
            }
            if (parsed.highlights.size() == 5) break;
        }
    }

    auto rows = a.find("time_allocation");
    if (rows == a.end() || !rows->is_array()) return util::make_error("Report LLM JSON missing time_allocation array");
    if (rows->empty()) return util::make_error("Report LLM JSON time_allocation is empty");
    auto read = read_rows(*rows);
    if (read.empty()) return util::make_error("Report LLM JSON time_allocation had no usable rows");
    parsed.time_allocation = order_rows(merge_rows(std::move(read)));
    if (focus_seconds >= 1) rescale_rows(parsed.time_allocation, focus_seconds);

    parsed.activity_details = select_details(read_details(a), parsed.time_allocation);
    return parsed;
}

// --- markdown ---

std::string duration_text(std::int64_t seconds) {
    const std::int64_t t = std::max<std::int64_t>(seconds, 0);
    if (seconds < 3600) return fmt::format("{}m", t / 60);
    return fmt::format("{}h {}m", t / 3600, (t % 3600) / 60);
}

std::int64_t focus_rate(std::int64_t focus_seconds, std::int64_t active_seconds) {
    if (active_seconds < 1) return 0;
    const Wide rate = static_cast<Wide>(focus_seconds) * 100 / active_seconds;
    return static_cast<std::int64_t>(std::clamp<Wide>(rate, 0, 100));
}

std::string highlights_markdown(const std::vector<std::string>& highlights) {
    std::vector<std::string> lines;
    for (const auto& h : highlights) {
        for (auto& line : normalize_highlight_lines(h)) {
            if (lines.size() < 5) lines.push_back(std::move(line));
        }
    }
    if (lines.empty()) return "- (none)\n";
    std::string out;
    for (const auto& line : lines) out += fmt::format("- {}\n", line);
    return out;
}

std::string activity_table_markdown(const std::vector<ActivityShare>& rows) {
    std::string out = "| # | Activity | Time | Share |\n|---|----------|------|-------|\n";
    int rank = 0;
    for (const auto& r : rows) {
        const std::string number = r.label == "Other" ? std::string("\u2014") : std::to_string(++rank);
        out += fmt::format("| {} | {} | {} | {}% |\n", number, table_cell(r.label), duration_text(r.seconds),
                           r.percent);
    }
    return out;
}

std::string activity_details_markdown(const std::vector<ActivityDetail>& details) {
    std::string out;
    for (const auto& d : details) {
        out += fmt::format("### {}\n\n{}\n\n", util::text::trim(d.activity), util::text::trim(d.detail));
    }
    return out;
}

std::string assemble_daily_markdown(std::string_view date_label, std::int64_t focus_seconds,
                                    std::int64_t active_seconds, const std::vector<ActivityShare>& rows,
                                    std::string_view summary, const std::vector<ActivityDetail>& details,
                                    const std::vector<std::string>& highlights, std::string_view generated_at,
                                    bool include_focus_rate) {
    std::string out = fmt::format("# Daily Focus Report \u2014 {}\n\n", date_label);
    out += fmt::format("<<<FOCUS_TOTAL>>>{}<<<\n\n", duration_text(focus_seconds));
    if (include_focus_rate) {
        out += fmt::format("**On-desk time:** {} \u00b7 **Focus rate:** {}%\n\n", duration_text(active_seconds),
                           focus_rate(focus_seconds, active_seconds));
    }
    out += report_body(summary, highlights, {}, rows, details, "screen activity records", generated_at);
    return out;
}

std::string assemble_weekly_markdown(std::string_view week_label, std::int64_t focus_seconds,
                                     std::int64_t active_seconds, const std::vector<ActivityShare>& rows,
                                     const std::vector<WeeklyDayInput>& days, std::string_view summary,
                                     const std::vector<ActivityDetail>& details,
                                     const std::vector<std::string>& highlights, std::string_view generated_at,
                                     bool include_focus_rate) {
    std::string out = fmt::format("# Weekly Focus Report \u2014 {}\n\n", week_label);
    out += fmt::format("<<<FOCUS_TOTAL>>>{}<<<\n\n", duration_text(focus_seconds));
    if (include_focus_rate) {
        out += fmt::format("**On-desk time:** {} \u00b7 **Focus rate:** {}% \u00b7 **Days covered:** {}\n\n",
                           duration_text(active_seconds), focus_rate(focus_seconds, active_seconds), days.size());
    } else {
        out += fmt::format("**Days covered:** {}\n\n", days.size());
    }
    out += report_body(summary, highlights, fmt::format("## Daily Focus\n\n{}\n", day_table(days)), rows, details,
                       "daily focus reports", generated_at);
    return out;
}

std::string extract_summary_excerpt(std::string_view markdown, std::size_t max_chars) {
    auto is_section_heading = [](const std::string& line) { return line.size() >= 3 && line.starts_with("## "); };
    bool in_summary = false;
    std::string collected;
    for (auto raw : split_lines(markdown)) {
        const std::string line = util::text::trim(raw);
        if (!in_summary) {
            if (!is_section_heading(line)) continue;
            const std::string lower = util::text::to_lower(line);
            in_summary = lower.size() > 7 && lower.find("summary") != std::string::npos;
            continue;
        }
        if (is_section_heading(line)) break;
        if (line.empty()) continue;
        if (!collected.empty()) collected += ' ';
        collected += line;
    }
    return cut_with_ellipsis(collected, max_chars, false);
}

}  // namespace reporting::report_builder
