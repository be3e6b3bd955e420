#pragma once
// The text side of the daily and weekly reports, free of files, clocks and
// shared state: the condensed activity lists that the model is shown, the two
// prompts, the reading of the model's JSON answer (validated, merged, ordered
// and rescaled to the period's focus time), the report markdown and the
// summary excerpt that the weekly report takes from stored daily reports.
//
// The markdown layout is read back elsewhere: the page's renderer finds the
// focus-total marker by its exact text and the sections by their headings,
// and the weekly input finds a daily report's summary by its heading.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/dto.hpp"
#include "storage/capture_repo.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace reporting::report_builder {

// The time-allocation row of a report (with its JSON writer and strict
// stored-list reader) is shared with the report records.
using dto::ActivityShare;

// --- condensed activities (the model's input) ---

struct DenseActivity {
    std::string activity;  // the group's display label
    std::string app;       // the application seen most in the group, or ""
    std::uint64_t sample_count = 0;
    friend bool operator==(const DenseActivity&, const DenseActivity&) = default;
};

// One day of a weekly report.
struct WeeklyDayInput {
    std::string date;  // "%Y-%m-%d"
    std::string excerpt;
    std::int64_t focus_seconds = 0;
    friend bool operator==(const WeeklyDayInput&, const WeeklyDayInput&) = default;
};

// Goal-related captures grouped by activity label (case folded), oldest
// first: unrelated captures, blank labels and the labels of failed
// classifications are left out. Ordered by count, larger first, then label
// bytes.
std::vector<DenseActivity> densify_activities(const std::vector<storage::capture_repo::CaptureActivitySample>& captures);

// The stored rows of a week's daily reports grouped the same way; rows named
// "other" (any ASCII case) are left out, a row weighs max(samples, 1).
std::vector<DenseActivity> densify_from_shares(const std::vector<std::vector<ActivityShare>>& days);

// Two-space pretty JSON of the list, "[]" when it is empty.
std::string densed_activities_for_prompt(const std::vector<DenseActivity>& dense);

// --- prompts ---

// The language the prose is to be written in, from the report-language
// setting (trimmed, ASCII lower-cased; unknown values ask for the language of
// the activity labels).
std::string_view report_language_label(std::string_view setting);

std::string daily_prompt(std::string_view date_label, std::string_view goal, std::int64_t focus_seconds,
                         std::int64_t active_seconds, const std::vector<DenseActivity>& dense,
                         std::string_view report_language, bool include_focus_rate);

std::string weekly_prompt(std::string_view week_label, std::string_view goal, std::int64_t focus_seconds,
                          std::int64_t active_seconds, const std::vector<DenseActivity>& dense,
                          const std::vector<WeeklyDayInput>& days, std::string_view report_language,
                          bool include_focus_rate);

// --- the model's answer ---

struct ActivityDetail {
    std::string activity;
    std::string detail;  // non-empty trimmed lines joined by "\n"
    friend bool operator==(const ActivityDetail&, const ActivityDetail&) = default;
};

struct ParsedReportLlm {
    std::string summary;
    std::vector<std::string> highlights;          // at most 5
    std::vector<ActivityShare> time_allocation;   // at least one row, "other" last
    std::vector<ActivityDetail> activity_details;  // at most 5
};

// Reads the model's answer. With `focus_seconds` >= 1 the rows are rescaled so
// that their seconds add up to it (the remainder going to the last row) and
// their percents to 100. Errors, tested in this order:
//   "Report LLM returned invalid JSON: {}"
//   "Report LLM JSON missing summary"
//   "Report LLM JSON missing time_allocation array"
//   "Report LLM JSON time_allocation is empty"
//   "Report LLM JSON time_allocation had no usable rows"
util::Result<ParsedReportLlm> parse_report_llm_json(std::string_view raw, std::int64_t focus_seconds);

// One highlight text as at most 5 clean lines: list markers removed, lines
// cut to 160 characters, and nothing from a line that reads like a restated
// goal or product list on.
std::vector<std::string> normalize_highlight_lines(std::string_view text);

// a + b, held at the ends of the signed 64-bit range instead of overflowing
// (model figures and stored totals are summed with it).
std::int64_t add_saturating(std::int64_t a, std::int64_t b);

// --- markdown ---

// "{}m" below an hour, else "{}h {}m"; negative seconds show as "0m".
std::string duration_text(std::int64_t seconds);
// focus x 100 / active (integer), clamped to 0-100; 0 when active < 1.
std::int64_t focus_rate(std::int64_t focus_seconds, std::int64_t active_seconds);

std::string highlights_markdown(const std::vector<std::string>& highlights);
std::string activity_table_markdown(const std::vector<ActivityShare>& rows);
std::string activity_details_markdown(const std::vector<ActivityDetail>& details);

std::string assemble_daily_markdown(std::string_view date_label, std::int64_t focus_seconds,
                                    std::int64_t active_seconds, const std::vector<ActivityShare>& rows,
                                    std::string_view summary, const std::vector<ActivityDetail>& details,
                                    const std::vector<std::string>& highlights, std::string_view generated_at,
                                    bool include_focus_rate);

std::string assemble_weekly_markdown(std::string_view week_label, std::int64_t focus_seconds,
                                     std::int64_t active_seconds, const std::vector<ActivityShare>& rows,
                                     const std::vector<WeeklyDayInput>& days, std::string_view summary,
                                     const std::vector<ActivityDetail>& details,
                                     const std::vector<std::string>& highlights, std::string_view generated_at,
                                     bool include_focus_rate);

// The summary section of a report's markdown as one line, cut to
// `max_chars` characters plus "…"; empty when there is no summary heading.
std::string extract_summary_excerpt(std::string_view markdown, std::size_t max_chars);

}  // namespace reporting::report_builder
