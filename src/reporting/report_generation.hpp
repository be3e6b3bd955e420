#pragma once
// Generating a daily or weekly report: collecting the period's figures and
// goal-related activities, asking the model through the AI proxy service,
// reading its answer, assembling the markdown and storing the report.
//
// Nothing is stored before the last step: every failure ends a generation
// with one error text and leaves the stored reports as they were. Nothing of
// the road is printed (no prompt, answer, key or secret). The generate calls
// block their thread on the network; the dispatcher runs them as background
// tasks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/llm_client.hpp"
#include "reporting/report_builder.hpp"
#include "reporting/report_commands.hpp"
#include "settings/ai_settings.hpp"
#include "util/guarded.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace report_commands {

// The input of a daily report.
struct DailyReportData {
    std::string date_label;  // "%Y-%m-%d (%A)"
    std::string goal;
    std::vector<reporting::report_builder::DenseActivity> dense;  // never empty
    std::int64_t focus_seconds = 0;
    std::int64_t active_seconds = 0;
};

// The input of a weekly report: the week's stored daily reports.
struct WeeklyReportData {
    std::string week_label;  // "{Monday} – {Sunday}"
    std::string goal;
    std::vector<reporting::report_builder::DenseActivity> dense;  // never empty
    std::vector<reporting::report_builder::WeeklyDayInput> days;
    std::int64_t focus_seconds = 0;
    std::int64_t active_seconds = 0;
    util::time::Date week_start;
    util::time::Date week_end;
};

// The day's live metrics and goal-related captures. Errors: the database's
// text, "No tracked activity recorded on {day}. Reports can only be generated
// for days with data.", "No goal-relevant focus activity recorded on {day},
// so there is nothing to report."
util::Result<DailyReportData> collect_daily_report_data(const util::time::Date& day,
                                                        const util::time::Clock& clock = util::time::system_clock());

// The stored daily reports of the Monday-to-Sunday week holding `day_in_week`.
// Errors: the database's text, "No daily reports exist for the week of
// {Monday}. Generate daily reports first.", "No goal-relevant activities
// found in this week's daily reports."
util::Result<WeeklyReportData> collect_weekly_report_data(const util::time::Date& day_in_week);

// Limits of the model call; tests shorten them.
struct NarrativeOptions {
    std::chrono::milliseconds total_timeout{std::chrono::seconds(90)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::function<util::Result<util::http::Client>(const util::http::ClientOptions&)> build_client =
        [](const util::http::ClientOptions& o) { return util::http::Client::create(o); };
};

// One completion of at most 2000 tokens in JSON mode, with no wall clock of
// its own beyond the client's time-outs and no retry. In mode "self" a blank
// key fails before any request: "API key not set for provider {}. Configure
// it in the AI Engine tab." Other errors are the client's.
util::Result<llm_client::LlmCompletionResult> generate_report_narrative(const settings::AiSettings& settings,
                                                                        const std::string& prompt,
                                                                        const NarrativeOptions& options = {});

// What a generation uses besides its argument.
struct GenerationServices {
    const util::time::Clock* clock = &util::time::system_clock();
    NarrativeOptions narrative;
};

// The command "generate_daily_report" {day}: "YYYY-MM-DD", trimmed. A day
// after today fails with "Cannot generate a report for a future date" before
// the settings or the database are touched.
util::Result<ReportDto> generate_daily_report(std::string_view day, util::Guarded<settings::AiSettings>& ai_settings,
                                              const GenerationServices& services = {});

// The command "generate_weekly_report" {dayInWeek}: any day of the week,
// future days included.
util::Result<ReportDto> generate_weekly_report(std::string_view day_in_week,
                                               util::Guarded<settings::AiSettings>& ai_settings,
                                               const GenerationServices& services = {});

}  // namespace report_commands
