#include "reporting/report_generation.hpp"

#include <array>

#include <fmt/format.h>

#include "domain/periods.hpp"
#include "reporting/daily_performance.hpp"
#include "settings/app_settings.hpp"
#include "storage/capture_repo.hpp"
#include "storage/report_repo.hpp"
#include "util/text.hpp"

namespace report_commands {
namespace {

namespace builder = reporting::report_builder;
using util::time::Date;

// The excerpt of each daily report that a weekly prompt shows.
constexpr std::size_t kDailyExcerptChars = 600;
constexpr std::uint32_t kReportMaxTokens = 2000;

std::string date_label(const Date& day) {
    static constexpr std::array<std::string_view, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                                  "Friday", "Saturday", "Sunday"};
    return fmt::format("{} ({})", util::time::format_date(day), kWeekdays[util::time::weekday_from_monday(day)]);
}

util::Result<Date> parse_day_argument(std::string_view argument) {
    auto day = util::time::parse_date(util::text::trim(argument));
    if (!day) return util::make_error(fmt::format("Invalid date: {} (expected YYYY-MM-DD)", argument));
    return *day;
}

util::Result<settings::AiSettings> copy_ai_settings(util::Guarded<settings::AiSettings>& shared) {
    auto copy = shared.get();
    if (!copy) return util::make_error("AI settings unavailable");
    return std::move(*copy);
}

// The two times a generation writes: the stored creation time and the
// footer's local minute.
struct GenerationTimes {
    std::string created_at;
    std::string generated_at;
};

GenerationTimes generation_times(const util::time::Clock& clock) {
    GenerationTimes t;
    t.created_at = util::time::now_rfc3339(clock);
    t.generated_at = util::time::format(util::time::now_local(clock), "%Y-%m-%d %H:%M");
    return t;
}

// The record to store, as far as the collected data gives it.
template <class Data>
storage::report_repo::NewReport new_report(std::string type, const Date& first, const Date& last, const Data& data) {
    storage::report_repo::NewReport report;
    report.report_type = std::move(type);
    report.period_start = util::time::format_date(first);
    report.period_end = util::time::format_date(last);
    report.goal = data.goal;
    report.focus_seconds = data.focus_seconds;
    report.active_seconds = data.active_seconds;
    return report;
}

// Steps shared by both reports once the prompt is built: the model call,
// the parse, the markdown (by `assemble`) and the store.
template <class Assemble>
util::Result<ReportDto> finish_report(storage::report_repo::NewReport report, const settings::AiSettings& settings,
                                      const std::string& prompt, const GenerationServices& services,
                                      Assemble&& assemble) {
    auto completion = generate_report_narrative(settings, prompt, services.narrative);
    if (!completion) return util::make_error(completion.error());
    auto parsed = builder::parse_report_llm_json(completion->output, report.focus_seconds);
    if (!parsed) return util::make_error(parsed.error());
    const GenerationTimes times = generation_times(*services.clock);
    report.markdown = assemble(*parsed, times.generated_at);
    report.activities_json = reporting::dto::activities_to_json_text(parsed->time_allocation);
    report.model = completion->model;
    report.created_at = times.created_at;
    return store_report(std::move(report));
}

}  // namespace

util::Result<DailyReportData> collect_daily_report_data(const Date& day, const util::time::Clock& clock) {
    auto db = open_report_db();
    if (!db) return util::make_error(db.error());
    auto metrics = reporting::daily_performance::compute_live_daily_metrics(*db, day, clock);
    if (!metrics) return util::make_error(metrics.error());
    const std::string day_text = util::time::format_date(day);
    if (metrics->tracked_seconds == 0 && metrics->active_seconds == 0 && metrics->capture_total == 0 &&
        metrics->activity_count == 0) {
        return util::make_error(fmt::format(
            "No tracked activity recorded on {}. Reports can only be generated for days with data.", day_text));
    }
    // Without focus seconds there is no time to share out among the
    // activities, whatever the captures say.
    const auto nothing_to_report = [&] {
        return util::make_error(
            fmt::format("No goal-relevant focus activity recorded on {}, so there is nothing to report.", day_text));
    };
    if (metrics->working_seconds == 0) return nothing_to_report();
    auto bounds = reporting::daily_performance::day_bounds(day, clock);
    if (!bounds) return util::make_error(bounds.error());
    const auto texts = domain::periods::to_texts(*bounds);
    auto captures = storage::capture_repo::range_activity_samples(*db, texts.start, texts.end);
    if (!captures) return util::make_error(captures.error());

    DailyReportData data;
    data.dense = builder::densify_activities(*captures);
    if (data.dense.empty()) return nothing_to_report();
    for (auto it = captures->rbegin(); it != captures->rend(); ++it) {
        std::string goal = util::text::trim(it->goal);
        if (!goal.empty()) {
            data.goal = std::move(goal);
            break;
        }
    }
    if (data.goal.empty()) data.goal = settings::load_app_settings().goal;
    data.date_label = date_label(day);
    data.focus_seconds = static_cast<std::int64_t>(metrics->working_seconds);
    data.active_seconds = static_cast<std::int64_t>(metrics->active_seconds);
    return data;
}

util::Result<WeeklyReportData> collect_weekly_report_data(const Date& day_in_week) {
    WeeklyReportData data;
    data.week_start = util::time::add_days(day_in_week, -static_cast<std::int64_t>(util::time::weekday_from_monday(day_in_week)));
    data.week_end = util::time::add_days(data.week_start, 6);
    const std::string start = util::time::format_date(data.week_start);
    const std::string end = util::time::format_date(data.week_end);

    auto db = open_report_db();
    if (!db) return util::make_error(db.error());
    auto reports = storage::report_repo::daily_reports_in_range(*db, start, end);
    if (!reports) return util::make_error(reports.error());
    if (reports->empty()) {
        return util::make_error(
            fmt::format("No daily reports exist for the week of {}. Generate daily reports first.", start));
    }

    std::vector<std::vector<builder::ActivityShare>> shares;
    for (const auto& r : *reports) {
        shares.push_back(reporting::dto::read_activity_shares(r.activities_json).value_or(std::vector<builder::ActivityShare>{}));
        data.days.push_back({r.period_start, builder::extract_summary_excerpt(r.markdown, kDailyExcerptChars),
                             r.focus_seconds});
        data.focus_seconds = builder::add_saturating(data.focus_seconds, r.focus_seconds);
        data.active_seconds = builder::add_saturating(data.active_seconds, r.active_seconds);
        if (!util::text::is_blank(r.goal)) data.goal = r.goal;
    }
    data.dense = builder::densify_from_shares(shares);
    if (data.dense.empty()) return util::make_error("No goal-relevant activities found in this week's daily reports.");
    data.week_label = fmt::format("{} \u2013 {}", start, end);
    return data;
}

util::Result<llm_client::LlmCompletionResult> generate_report_narrative(const settings::AiSettings& settings,
                                                                        const std::string& prompt,
                                                                        const NarrativeOptions& options) {
    auto body = llm_client::completion_body_for(settings, prompt, kReportMaxTokens);
    if (settings.mode == "self" && util::text::is_blank(settings.self_api_key)) {
        return util::make_error(
            fmt::format("API key not set for provider {}. Configure it in the AI Engine tab.", body.provider));
    }
    auto client = options.build_client(
        util::http::ClientOptions{.connect_timeout = options.connect_timeout, .total_timeout = options.total_timeout});
    if (!client) return util::make_error(client.error());
    return llm_client::send_llm_completion(*client, body);
}

util::Result<ReportDto> generate_daily_report(std::string_view day_argument,
                                              util::Guarded<settings::AiSettings>& ai_settings,
                                              const GenerationServices& services) {
    auto day = parse_day_argument(day_argument);
    if (!day) return util::make_error(day.error());
    if (*day > util::time::now_local(*services.clock).date()) {
        return util::make_error("Cannot generate a report for a future date");
    }
    auto settings = copy_ai_settings(ai_settings);
    if (!settings) return util::make_error(settings.error());
    auto data = collect_daily_report_data(*day, *services.clock);
    if (!data) return util::make_error(data.error());
    const settings::AppSettings app_settings = settings::load_app_settings();
    const std::string prompt =
        builder::daily_prompt(data->date_label, data->goal, data->focus_seconds, data->active_seconds, data->dense,
                              app_settings.report_language, app_settings.include_focus_rate);

    return finish_report(new_report("daily", *day, *day, *data), *settings, prompt, services,
                         [&](const builder::ParsedReportLlm& p, const std::string& generated_at) {
                             return builder::assemble_daily_markdown(
                                 data->date_label, data->focus_seconds, data->active_seconds, p.time_allocation,
                                 p.summary, p.activity_details, p.highlights, generated_at,
                                 app_settings.include_focus_rate);
                         });
}

util::Result<ReportDto> generate_weekly_report(std::string_view day_argument,
                                               util::Guarded<settings::AiSettings>& ai_settings,
                                               const GenerationServices& services) {
    auto day = parse_day_argument(day_argument);
    if (!day) return util::make_error(day.error());
    auto settings = copy_ai_settings(ai_settings);
    if (!settings) return util::make_error(settings.error());
    auto data = collect_weekly_report_data(*day);
    if (!data) return util::make_error(data.error());
    const settings::AppSettings app_settings = settings::load_app_settings();
    const std::string prompt =
        builder::weekly_prompt(data->week_label, data->goal, data->focus_seconds, data->active_seconds, data->dense,
                               data->days, app_settings.report_language, app_settings.include_focus_rate);

    return finish_report(new_report("weekly", data->week_start, data->week_end, *data), *settings, prompt, services,
                         [&](const builder::ParsedReportLlm& p, const std::string& generated_at) {
                             return builder::assemble_weekly_markdown(
                                 data->week_label, data->focus_seconds, data->active_seconds, p.time_allocation,
                                 data->days, p.summary, p.activity_details, p.highlights, generated_at,
                                 app_settings.include_focus_rate);
                         });
}

}  // namespace report_commands
