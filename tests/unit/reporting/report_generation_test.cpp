// Report generation on a temporary home against the loopback fake AI proxy:
// the narrative request per mode, the collectors, the date and future-day
// checks, and what is (and is not) stored.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/shared_state.hpp"
#include "reporting/daily_performance.hpp"
#include "reporting/report_generation.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/report_repo.hpp"
#include "storage/schema.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"
#include "unit/reporting/reporting_test_support.hpp"
#include "unit/storage/data_home.hpp"
#include "unit/storage/store_test_db.hpp"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using test::FakeReply;

namespace {

constexpr const char* kCompletions = "/v1/chat/completions";

// Saturday 2026-03-14 12:00 UTC.
const util::time::Instant kNow{std::chrono::seconds(1'773'489'600)};

settings::AiSettings internal_settings() { return {}; }

settings::AiSettings self_settings(std::string provider, std::string key) {
    settings::AiSettings s;
    s.mode = "self";
    s.provider = std::move(provider);
    s.self_api_key = std::move(key);
    return s;
}

std::string answer_body(const std::string& content, std::optional<std::string> model = "grok-served") {
    util::json::Value v = {{"content", content}};
    if (model) v["model"] = *model;
    return v.dump();
}

const std::string kAnswer = R"({"summary":"Wrote the parser.",
  "highlights":["Parser merged"],
  "time_allocation":[{"activity":"Parser work","app":"Code","seconds":10,"percent":60},
                     {"activity":"Other","seconds":5,"percent":40}],
  "activity_details":[{"activity":"parser work","detail":"Split the reader."}]})";

class ReportNarrativeTest : public ::testing::Test {
protected:
    test::FakeHttpServer server;
    test::EnvVar base{"PELLMARSH_API_BASE_URL", server.url()};
    test::EnvVar secret{"PELLMARSH_API_SECRET", "s3cret-bearer-value"};
};

TEST_F(ReportNarrativeTest, BodyAndHeadersPerMode) {
    struct Case {
        settings::AiSettings settings;
        std::optional<std::string> authorization;
        std::string expected_body;
    };
    settings::AiSettings internal_with_key = internal_settings();
    internal_with_key.self_api_key = "stored-user-key";
    const Case cases[] = {
        {internal_with_key, "Bearer s3cret-bearer-value",
         R"({"provider":"grok","model":"grok-4-1-fast-non-reasoning","prompt":"P","maxTokens":2000,"jsonMode":true,"mode":"internal"})"},
        {self_settings("OpenAI", "  user-key-123  "), std::nullopt,
         R"({"provider":"openai","model":"gpt-4o-mini","prompt":"P","maxTokens":2000,"jsonMode":true,"mode":"self","apiKey":"user-key-123"})"},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        server.push(FakeReply::json(200, answer_body("  {\"a\":1}\n ")));
        auto result = report_commands::generate_report_narrative(c.settings, "P");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->output, "{\"a\":1}");
        EXPECT_EQ(result->model, "grok-served");
        ASSERT_TRUE(server.wait_for_requests(++sent));
        const auto request = server.requests().back();
        EXPECT_EQ(request.path, kCompletions);
        EXPECT_EQ(request.body, c.expected_body);
        EXPECT_EQ(request.header("Authorization"), c.authorization);
    }
    {
        test::EnvVar no_secret("PELLMARSH_API_SECRET", std::nullopt);
        server.push(FakeReply::json(200, answer_body("x", std::nullopt)));
        auto result = report_commands::generate_report_narrative(internal_settings(), "P");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->model, "grok-4-1-fast-non-reasoning");  // the requested one when the service names none
        EXPECT_EQ(server.requests().back().header("Authorization"), std::nullopt);
    }
}

TEST_F(ReportNarrativeTest, MissingSelfKeySendsNothing) {
    auto result = report_commands::generate_report_narrative(self_settings("OpenAI", " \t "), "P");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "API key not set for provider openai. Configure it in the AI Engine tab.");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReportNarrativeTest, ErrorsArePassedThrough) {
    struct Case {
        FakeReply reply;
        std::string error;
    };
    const Case cases[] = {
        {FakeReply::json(500, R"({"error":" quota exceeded "})"), " quota exceeded "},
        {FakeReply::json(500, R"({"content":"x"})"), "Pellmarsh API error HTTP 500 Internal Server Error"},
        {FakeReply::with_type(502, "", ""), "HTTP 502 Bad Gateway"},
        {FakeReply::json(200, R"({"content":" null "})"), "Pellmarsh API returned empty output"},
        {FakeReply::with_type(200, "text/plain", "upstream says no"), "upstream says no"},
    };
    for (const auto& c : cases) {
        server.push(c.reply);
        auto result = report_commands::generate_report_narrative(internal_settings(), "P");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_THAT(result.error(), Not(HasSubstr("s3cret-bearer-value")));
    }
}

TEST_F(ReportNarrativeTest, TimeOutsAreTheInjectedOnesAndClientFailuresPassThrough) {
    report_commands::NarrativeOptions options;
    std::optional<util::http::ClientOptions> seen;
    options.total_timeout = 400ms;
    options.connect_timeout = 300ms;
    auto real_builder = options.build_client;
    options.build_client = [&](const util::http::ClientOptions& o) {
        seen = o;
        return real_builder(o);
    };
    FakeReply slow = FakeReply::json(200, answer_body("late"));
    slow.delay = 3s;
    server.push(slow);
    auto result = report_commands::generate_report_narrative(internal_settings(), "P", options);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("Pellmarsh API request failed: "));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->total_timeout, 400ms);
    EXPECT_EQ(seen->connect_timeout, 300ms);

    // The defaults: 90 s in total, 10 s to connect.
    const report_commands::NarrativeOptions defaults;
    EXPECT_EQ(defaults.total_timeout, 90s);
    EXPECT_EQ(defaults.connect_timeout, 10s);

    options.build_client = [](const util::http::ClientOptions&) -> util::Result<util::http::Client> {
        return util::make_error("out of handles");
    };
    auto not_built = report_commands::generate_report_narrative(internal_settings(), "P", options);
    ASSERT_FALSE(not_built);
    EXPECT_EQ(not_built.error(), "out of handles");
}

// --- generation on a temporary home ---

class ReportGenerationTest : public storage_test::DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        std::filesystem::create_directories(data_dir());  // as start-up leaves it
        clock.set_wall(kNow);
        services.clock = &clock;
        services.narrative.total_timeout = 20s;
        services.narrative.connect_timeout = 5s;
    }

    util::sqlite::Connection open_db() {
        auto db = storage::db_health::open_connection(*storage::db_path());
        auto created = storage::schema::create_all(db);
        EXPECT_TRUE(created) << (created ? "" : created.error());
        return db;
    }

    // Thursday 2026-03-12: tracked buckets and captures, among them an
    // unrelated one and a failed classification.
    void seed_day(const std::string& day = "2026-03-12") {
        auto db = open_db();
        for (const char* t : {"T09:00:00+00:00", "T09:05:00+00:00", "T09:10:00+00:00"}) {
            ASSERT_TRUE(storage::activity_repo::upsert_bucket(db, reporting_test::activity(day + t, 300, 240, 50, 60),
                                                              clock));
        }
        auto add = [&](const char* time, const char* label, const char* category, std::int64_t score,
                       const char* goal) {
            auto c = storage_test::sample_capture(day + time, category, score);
            c.activity_label = label;
            c.goal = goal;
            c.app = "Code";
            ASSERT_TRUE(storage::capture_repo::insert(db, c, clock));
        };
        add("T09:00:10+00:00", "Parser work", "relevant", 90, "Older goal");
        add("T09:03:10+00:00", "parser work", "relevant", 85, "Ship the parser");
        add("T09:06:10+00:00", "Video site", "not_relevant", 10, "Ship the parser");
        add("T09:09:10+00:00", "Network error", "unclear", 0, "  ");
        add("T09:12:10+00:00", "Reading docs", "unclear", 60, "");
    }

    std::vector<storage::report_repo::ReportRow> stored() {
        auto db = open_db();
        return storage::report_repo::list_all(db).value();
    }

    util::Result<report_commands::ReportDto> daily(const std::string& day) {
        return report_commands::generate_daily_report(day, ai, services);
    }

    test::TimeZone tz{"UTC"};
    test::FakeClock clock;
    test::FakeHttpServer server;
    test::EnvVar base{"PELLMARSH_API_BASE_URL", server.url()};
    test::EnvVar secret{"PELLMARSH_API_SECRET", "s3cret-bearer-value"};
    util::Guarded<settings::AiSettings> ai{internal_settings()};
    report_commands::GenerationServices services;
};

TEST_F(ReportGenerationTest, DailyReportIsCollectedAskedParsedAndStored) {
    seed_day();
    auto expected_metrics = [&] {
        auto db = open_db();
        return reporting::daily_performance::compute_live_daily_metrics(db, reporting_test::date("2026-03-12"), clock)
            .value();
    }();
    ASSERT_GT(expected_metrics.working_seconds, 0u);
    server.push(FakeReply::json(200, answer_body(kAnswer)));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto report = daily(" 2026-03-12 ");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");

    EXPECT_EQ(report->report_type, "daily");
    EXPECT_EQ(report->period_start, "2026-03-12");
    EXPECT_EQ(report->period_end, "2026-03-12");
    EXPECT_EQ(report->goal, "Ship the parser");  // the newest non-blank goal, trimmed
    EXPECT_EQ(report->model, "grok-served");
    EXPECT_EQ(report->focus_seconds, static_cast<std::int64_t>(expected_metrics.working_seconds));
    EXPECT_EQ(report->active_seconds, static_cast<std::int64_t>(expected_metrics.active_seconds));
    EXPECT_EQ(report->created_at, "2026-03-14T12:00:00+00:00");
    EXPECT_THAT(report->markdown, HasSubstr("# Daily Focus Report \u2014 2026-03-12 (Thursday)\n\n"));
    EXPECT_THAT(report->markdown, HasSubstr("### Parser work\n\nSplit the reader.\n\n---"));
    EXPECT_THAT(report->markdown, HasSubstr("from screen activity records \u00b7 2026-03-14 12:00*\n"));
    ASSERT_EQ(report->activities.size(), 2u);
    EXPECT_EQ(report->activities[0].label, "Parser work");
    EXPECT_EQ(report->activities[0].seconds + report->activities[1].seconds, report->focus_seconds);
    EXPECT_EQ(report->share_url, std::nullopt);

    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, report->id);
    EXPECT_EQ(rows[0].markdown, report->markdown);
    EXPECT_EQ(rows[0].activities_json, reporting::dto::activities_to_json_text(report->activities));

    ASSERT_TRUE(server.wait_for_requests(1));
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer s3cret-bearer-value");
    auto body = util::json::parse(request.body).value();
    EXPECT_EQ(body["maxTokens"], 2000);
    EXPECT_EQ(body["jsonMode"], true);
    EXPECT_FALSE(body.contains("apiKey"));
    const std::string prompt = body["prompt"].get<std::string>();
    EXPECT_THAT(prompt, HasSubstr("- date: 2026-03-12 (Thursday)\n"));
    EXPECT_THAT(prompt, HasSubstr(fmt::format("- focus_seconds: {}\n", expected_metrics.working_seconds)));
    EXPECT_THAT(prompt, HasSubstr("\"activity\": \"Parser work\",\n    \"app\": \"Code\",\n    \"sample_count\": 2"));
    EXPECT_THAT(prompt, HasSubstr("\"activity\": \"Reading docs\""));
    EXPECT_THAT(prompt, Not(HasSubstr("Video site")));
    EXPECT_THAT(prompt, Not(HasSubstr("Network error")));
}

TEST_F(ReportGenerationTest, RegeneratingKeepsTheIdAndWithdrawsThePublication) {
    seed_day();
    server.push(FakeReply::json(200, answer_body(kAnswer)));
    auto first = daily("2026-03-12");
    ASSERT_TRUE(first) << first.error();
    {
        auto db = open_db();
        ASSERT_TRUE(storage::report_repo::set_share(db, first->id, "abc", "https://s/abc", "2026-03-14T12:00:00+00:00"));
    }
    server.push(FakeReply::json(200, answer_body(R"({"summary":"Second.","time_allocation":[{"activity":"X"}]})")));
    auto second = daily("2026-03-12");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->share_id, std::nullopt);
    EXPECT_EQ(second->share_url, std::nullopt);
    EXPECT_EQ(second->shared_at, std::nullopt);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_THAT(rows[0].markdown, HasSubstr("Second."));
}

TEST_F(ReportGenerationTest, DateForms) {
    for (const std::string bad : {"2026-02-30", " x ", "", "2026/03/12", "2026-03-12T00:00"}) {
        auto r = daily(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid date: " + bad + " (expected YYYY-MM-DD)");
        auto w = report_commands::generate_weekly_report(bad, ai, services);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), "Invalid date: " + bad + " (expected YYYY-MM-DD)");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReportGenerationTest, FutureDayIsRefusedBeforeTheSettingsOrTheDatabase) {
    ai.mark_failed();
    auto tomorrow = daily("2026-03-15");
    ASSERT_FALSE(tomorrow);
    EXPECT_EQ(tomorrow.error(), "Cannot generate a report for a future date");
    EXPECT_FALSE(std::filesystem::exists(db_file()));

    auto today = daily("2026-03-14");
    ASSERT_FALSE(today);
    EXPECT_EQ(today.error(), "AI settings unavailable");
    EXPECT_FALSE(std::filesystem::exists(db_file()));

    // The weekly report does not look at the date: a future week is collected.
    util::Guarded<settings::AiSettings> good{internal_settings()};
    auto week = report_commands::generate_weekly_report("2027-01-06", good, services);
    ASSERT_FALSE(week);
    EXPECT_EQ(week.error(), "No daily reports exist for the week of 2027-01-04. Generate daily reports first.");
}

TEST_F(ReportGenerationTest, TodayIsAllowed) {
    seed_day("2026-03-14");
    server.push(FakeReply::json(200, answer_body(kAnswer)));
    auto r = daily("2026-03-14");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->period_start, "2026-03-14");
}

TEST_F(ReportGenerationTest, CollectionMessagesAndNothingStoredOnFailure) {
    open_db();
    auto empty = daily("2026-03-10");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(),
              "No tracked activity recorded on 2026-03-10. Reports can only be generated for days with data.");

    struct Case {
        const char* name;
        const char* day;
        bool bucket;          // tracked time in an activity bucket
        const char* category;  // of the one capture
    };
    const Case cases[] = {
        {"tracked time but only an unrelated capture", "2026-03-11", true, "distracted"},
        {"a goal-related capture but no activity bucket, so no focus seconds", "2026-03-09", false, "relevant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto db = open_db();
            const std::string day = c.day;
            if (c.bucket) {
                ASSERT_TRUE(storage::activity_repo::upsert_bucket(
                    db, reporting_test::activity(day + "T10:00:00+00:00", 300, 200), clock));
            }
            ASSERT_TRUE(storage::capture_repo::insert(
                db, storage_test::sample_capture(day + "T10:01:00+00:00", c.category, 90), clock));
        }
        auto refused = daily(c.day);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::string("No goal-relevant focus activity recorded on ") + c.day +
                                       ", so there is nothing to report.");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(ReportGenerationTest, InvalidOrUnusableAnswersStoreNothing) {
    seed_day();
    server.push(FakeReply::json(200, answer_body("Sure! Here is your report.")));
    auto invalid = daily("2026-03-12");
    ASSERT_FALSE(invalid);
    EXPECT_THAT(invalid.error(), ::testing::StartsWith("Report LLM returned invalid JSON: "));

    server.push(FakeReply::json(200, answer_body(R"({"summary":"x","time_allocation":[]})")));
    auto empty_rows = daily("2026-03-12");
    ASSERT_FALSE(empty_rows);
    EXPECT_EQ(empty_rows.error(), "Report LLM JSON time_allocation is empty");

    server.push(FakeReply::json(503, R"({"error":"proxy down"})"));
    auto failed = daily("2026-03-12");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "proxy down");
    EXPECT_TRUE(stored().empty());
}

TEST_F(ReportGenerationTest, SettingsChangedDuringADelayedAnswerDoNotChangeTheGeneration) {
    seed_day();
    FakeReply slow = FakeReply::json(200, answer_body(kAnswer, std::nullopt));
    slow.delay = 1500ms;
    server.push(slow);
    auto running = std::async(std::launch::async, [&] { return daily("2026-03-12"); });
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    // The lock is free while the model is asked: the change goes through at once.
    ASSERT_TRUE(ai.set(self_settings("anthropic", "new-key")));
    EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
    auto report = running.get();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->model, "grok-4-1-fast-non-reasoning");
    auto body = util::json::parse(server.requests()[0].body).value();
    EXPECT_EQ(body["provider"], "grok");
    EXPECT_EQ(body["mode"], "internal");
}

TEST_F(ReportGenerationTest, WeeklyReportFromTheWeeksDailyReports) {
    seed_day("2026-03-12");
    seed_day("2026-03-10");
    for (const char* day : {"2026-03-12", "2026-03-10"}) {
        server.push(FakeReply::json(200, answer_body(kAnswer)));
        ASSERT_TRUE(daily(day));
    }
    {  // a daily report of another week, and one whose rows do not read
        auto db = open_db();
        storage::report_repo::NewReport other;
        other.report_type = "daily";
        other.period_start = other.period_end = "2026-03-08";
        other.markdown = "## Summary\n\nNot this week.";
        other.created_at = "2026-03-09T00:00:00+00:00";
        ASSERT_TRUE(storage::report_repo::upsert(db, other));
        other.period_start = other.period_end = "2026-03-11";
        other.markdown = "no summary heading";
        other.activities_json = "{broken";
        other.goal = "  ";
        other.focus_seconds = 60;
        other.active_seconds = 100;
        ASSERT_TRUE(storage::report_repo::upsert(db, other));
    }
    const auto dailies = stored();
    std::int64_t focus = 0, active = 0;
    for (const auto& r : dailies) {
        if (r.period_start != "2026-03-08") {
            focus += r.focus_seconds;
            active += r.active_seconds;
        }
    }
    server.push(FakeReply::json(200, answer_body(kAnswer)));
    auto week = report_commands::generate_weekly_report("2026-03-15", ai, services);  // a Sunday
    ASSERT_TRUE(week) << week.error();
    EXPECT_EQ(week->report_type, "weekly");
    EXPECT_EQ(week->period_start, "2026-03-09");
    EXPECT_EQ(week->period_end, "2026-03-15");
    EXPECT_EQ(week->goal, "Ship the parser");
    EXPECT_EQ(week->focus_seconds, focus);
    EXPECT_EQ(week->active_seconds, active);
    EXPECT_THAT(week->markdown, HasSubstr("# Weekly Focus Report \u2014 2026-03-09 \u2013 2026-03-15\n"));
    EXPECT_THAT(week->markdown, HasSubstr("**Days covered:** 3\n"));
    EXPECT_THAT(week->markdown, HasSubstr("| 2026-03-11 | 1m |\n"));

    const auto request = server.requests().back();
    const std::string prompt = util::json::parse(request.body).value()["prompt"].get<std::string>();
    EXPECT_THAT(prompt, HasSubstr("- week: 2026-03-09 \u2013 2026-03-15\n"));
    EXPECT_THAT(prompt, HasSubstr("- days_with_reports: 3\n"));
    EXPECT_THAT(prompt, HasSubstr("- 2026-03-10 (focus "));
    EXPECT_THAT(prompt, HasSubstr("): Wrote the parser.\n- 2026-03-11 (focus 1m): (no summary)\n- 2026-03-12"));
    // Both dailies stored "Parser work" (weight 1 each) and "Other" (skipped).
    EXPECT_THAT(prompt, HasSubstr("\"activity\": \"Parser work\",\n    \"app\": \"Code\",\n    \"sample_count\": 2"));
    const auto dense_start = prompt.find("- densed_activities (");
    const std::string dense = prompt.substr(dense_start, prompt.find("Daily summaries:") - dense_start);
    EXPECT_THAT(dense, Not(HasSubstr("Other")));
    EXPECT_EQ(stored().size(), 5u);
}

TEST_F(ReportGenerationTest, WeekWithoutUsableRows) {
    auto db = open_db();
    storage::report_repo::NewReport only_other;
    only_other.report_type = "daily";
    only_other.period_start = only_other.period_end = "2026-03-10";
    only_other.markdown = "x";
    only_other.activities_json = R"([{"label":"Other","app":"","seconds":5,"percent":100,"samples":0}])";
    only_other.created_at = "2026-03-10T20:00:00+00:00";
    ASSERT_TRUE(storage::report_repo::upsert(db, only_other));
    auto week = report_commands::generate_weekly_report("2026-03-09", ai, services);
    ASSERT_FALSE(week);
    EXPECT_EQ(week.error(), "No goal-relevant activities found in this week's daily reports.");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace

namespace {

// Runs posted work at once on the calling thread.
class InlineExecutor final : public app::dispatcher::Executor {
public:
    void post(std::function<void()> work) override { work(); }
};

TEST(ReportGenerationCommands, DispatcherEntriesUseTheContextClockAndTheManagedSettings) {
    test::TimeZone tz{"UTC"};
    test::TempHome home;
    test::FakeClock clock(kNow);
    auto managed =
        app::dispatcher::managed_values(app::build_shared_state(settings::AppSettings{}, settings::AiSettings{}));
    app::dispatcher::Context context{{}, managed, nullptr};
    context.clock = &clock;
    InlineExecutor inline_executor;
    app::dispatcher::Dispatcher dispatcher(app::dispatcher::command_table(), context, inline_executor, inline_executor);
    auto call = [&](const char* name, util::json::Value args) {
        std::optional<app::dispatcher::Answer> answer;
        EXPECT_TRUE(dispatcher.handle(name, std::move(args), [&](app::dispatcher::Answer a) { answer = a; }));
        return answer.value_or(util::make_error("no answer"));
    };
    auto future = call("generate_daily_report", {{"day", "2026-03-15"}});
    ASSERT_FALSE(future.ok());
    EXPECT_EQ(future.error(), "Cannot generate a report for a future date");
    managed->ai_settings->mark_failed();
    auto weekly = call("generate_weekly_report", {{"dayInWeek", "2026-03-15"}});
    ASSERT_FALSE(weekly.ok());
    EXPECT_EQ(weekly.error(), "AI settings unavailable");
}

}  // namespace
