// The whole road of a report through build/pellmarsh-harness: a fixture
// database with a past day of activity, the fake AI proxy and a fake sharing
// service on loopback, a recording "open" first on PATH. The test plays the
// page: it generates, reads, lists, saves a PDF (a small one it writes itself,
// as the page sends a rasterised one), shares, opens the link, generates the
// week, regenerates and deletes.
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/report_repo.hpp"
#include "storage/schema.hpp"
#include "support/fake_http_server.hpp"
#include "support/harness_process.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"
#include "unit/reporting/reporting_test_support.hpp"
#include "unit/storage/store_test_db.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using test::FakeReply;
using util::json::Value;

namespace {

constexpr const char* kSecret = "harness-bearer-secret-4711";
constexpr const char* kSummary = "Wrote the report parser and its tests.";

// A one-page PDF whose only content is `line` in Helvetica.
std::string one_page_pdf(const std::string& line) {
    const std::string content = fmt::format("BT /F1 18 Tf 72 720 Td ({}) Tj ET", line);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto off : offsets) pdf += fmt::format("{:010} 00000 n \n", off);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

std::string answer_body() {
    const Value answer = {
        {"summary", kSummary},
        {"highlights", {"Parser merged"}},
        {"time_allocation",
         {{{"activity", "Parser work"}, {"app", "Code"}, {"seconds", 40}, {"percent", 80}},
          {{"activity", "Other"}, {"seconds", 10}, {"percent", 20}}}},
        {"activity_details", {{{"activity", "Parser work"}, {"detail", "Split the reader into two passes."}}}},
    };
    return Value{{"content", answer.dump()}, {"model", "grok-served"}}.dump();
}

// {"ok": value} -> value; fails the test on {"err": text}.
Value ok(const std::string& answer) {
    auto v = util::json::parse(answer);
    EXPECT_TRUE(v) << answer;
    if (!v || !v->contains("ok")) {
        ADD_FAILURE() << answer;
        return Value();
    }
    return (*v)["ok"];
}

class ReportHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.path() / ".tarnwick");
        std::filesystem::create_directories(home.path() / "Downloads");
        std::filesystem::create_directories(home.path() / ".config");
        test::write_text(home.path() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        seed();
        tools.add("open");
        proxy.set_fallback_for("/v1/chat/completions", FakeReply::json(200, answer_body()));
        share.push_for("/api/reports",
                       FakeReply::json(201, R"({"id":"r-1","url":"https://share.example/r/r-1","extra":1})"));
    }

    // Thursday 2026-03-12 in UTC: three tracked buckets and five captures,
    // one unrelated and one a failed classification.
    void seed() {
        const test::FakeClock clock;  // 2027: every seeded day lies before it
        auto db = storage::db_health::open_connection(home.path() / ".tarnwick/tarnwick.db");
        ASSERT_TRUE(storage::schema::create_all(db));
        for (const char* t : {"09:00", "09:05", "09:10"}) {
            ASSERT_TRUE(storage::activity_repo::upsert_bucket(
                db, reporting_test::activity(fmt::format("2026-03-12T{}:00+00:00", t), 300, 240, 50, 60), clock));
        }
        auto add = [&](const char* time, const char* label, const char* category, std::int64_t score) {
            auto c = storage_test::sample_capture(fmt::format("2026-03-12T{}+00:00", time), category, score);
            c.activity_label = label;
            c.goal = "Ship the parser";
            c.app = "Code";
            ASSERT_TRUE(storage::capture_repo::insert(db, c, clock));
        };
        add("09:00:10", "Parser work", "relevant", 90);
        add("09:03:10", "parser work", "relevant", 85);
        add("09:06:10", "Video site", "not_relevant", 10);
        add("09:09:10", "Network error", "unclear", 0);
        add("09:12:10", "Reading docs", "unclear", 60);
    }

    std::string invoke(const std::string& cmd, const Value& args = Value::object()) {
        return harness->invoke(Value{{"cmd", cmd}, {"args", args}}.dump());
    }

    std::string output() const { return test::read_text(output_file); }

    test::TimeZone tz{"UTC"};
    test::TempDir home;
    test::TempDir scratch;
    std::filesystem::path output_file = scratch / "harness-output.txt";
    test::StandInTools tools;
    test::FakeHttpServer proxy;
    test::FakeHttpServer share;
    test::EnvVar api_base{"PELLMARSH_API_BASE_URL", proxy.url()};
    test::EnvVar api_secret{"PELLMARSH_API_SECRET", kSecret};
    test::EnvVar share_base{"PELLMARSH_SHARE_BASE_URL", share.url() + "/"};
    test::EnvVar config_home{"XDG_CONFIG_HOME", std::nullopt};
    std::optional<test::HarnessProcess> harness;
};

TEST_F(ReportHarnessTest, GenerateReadSaveShareWeekRegenerateDelete) {
    harness.emplace(home.path(), std::vector<std::string>{"--clock-start", "2026-03-14T12:00:00+00:00"}, output_file);
    ASSERT_GT(harness->port, 0) << output();

    // Generate the day's report.
    const Value daily = ok(invoke("generate_daily_report", {{"day", "2026-03-12"}}));
    ASSERT_TRUE(daily.is_object());
    const std::int64_t id = daily["id"].get<std::int64_t>();
    EXPECT_EQ(daily["report_type"], "daily");
    EXPECT_EQ(daily["period_start"], "2026-03-12");
    EXPECT_EQ(daily["goal"], "Ship the parser");
    EXPECT_EQ(daily["model"], "grok-served");
    EXPECT_THAT(daily["created_at"].get<std::string>(), ::testing::StartsWith("2026-03-14T12:0"));
    EXPECT_THAT(daily["created_at"].get<std::string>(), ::testing::EndsWith("+00:00"));
    EXPECT_TRUE(daily["share_url"].is_null());
    const std::int64_t focus = daily["focus_seconds"].get<std::int64_t>();
    ASSERT_GT(focus, 0);
    const std::string markdown = daily["markdown"].get<std::string>();
    EXPECT_THAT(markdown, HasSubstr(fmt::format("## Summary\n\n{}\n\n", kSummary)));
    ASSERT_EQ(daily["activities"].size(), 2u);
    EXPECT_EQ(daily["activities"][0]["label"], "Parser work");
    EXPECT_EQ(daily["activities"][0]["seconds"].get<std::int64_t>() + daily["activities"][1]["seconds"].get<std::int64_t>(),
              focus);

    {  // the stored row is the answer
        auto db = storage::db_health::open_connection(home.path() / ".tarnwick/tarnwick.db");
        auto row = storage::report_repo::get_by_id(db, id).value();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->markdown, markdown);
        EXPECT_EQ(row->model, "grok-served");
        EXPECT_EQ(row->focus_seconds, focus);
        EXPECT_EQ(util::json::parse(row->activities_json).value(), daily["activities"]);
    }

    // What went to the AI proxy.
    ASSERT_EQ(proxy.requests_for("/v1/chat/completions").size(), 1u);
    const auto request = proxy.requests_for("/v1/chat/completions")[0];
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kSecret);
    const Value body = util::json::parse(request.body).value();
    EXPECT_EQ(body["maxTokens"], 2000);
    EXPECT_EQ(body["jsonMode"], true);
    EXPECT_FALSE(body.contains("apiKey"));
    const std::string prompt = body["prompt"].get<std::string>();
    EXPECT_THAT(prompt, HasSubstr("- date: 2026-03-12 (Thursday)\n"));
    EXPECT_THAT(prompt, HasSubstr(fmt::format("- focus_seconds: {}\n", focus)));
    EXPECT_THAT(prompt,
                HasSubstr("\"activity\": \"Parser work\",\n    \"app\": \"Code\",\n    \"sample_count\": 2\n"));
    EXPECT_THAT(prompt, HasSubstr("\"activity\": \"Reading docs\""));
    EXPECT_THAT(prompt, Not(HasSubstr("Video site")));
    EXPECT_THAT(prompt, Not(HasSubstr("Network error")));

    // Read and list.
    EXPECT_EQ(ok(invoke("get_report", {{"reportId", id}})), daily);
    const Value listed = ok(invoke("list_reports"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], daily);

    // Save the page's PDF twice.
    const std::string pdf = one_page_pdf(kSummary);
    const Value save_args = {{"fileName", "pellmarsh-daily-report-2026-03-12.pdf"},
                             {"base64Data", util::base64::encode(pdf)}};
    const auto downloads = home.path() / "Downloads";
    EXPECT_EQ(ok(invoke("save_report_pdf", save_args)), (downloads / "pellmarsh-daily-report-2026-03-12.pdf").string());
    EXPECT_EQ(ok(invoke("save_report_pdf", save_args)),
              (downloads / "pellmarsh-daily-report-2026-03-12 (1).pdf").string());
    EXPECT_EQ(test::read_text(downloads / "pellmarsh-daily-report-2026-03-12.pdf"), pdf);
    EXPECT_EQ(test::read_text(downloads / "pellmarsh-daily-report-2026-03-12 (1).pdf"), pdf);
    {
        const auto text_file = scratch / "pdf.txt";
        const std::string cmd = fmt::format("pdftotext '{}' '{}'",
                                            (downloads / "pellmarsh-daily-report-2026-03-12.pdf").string(),
                                            text_file.string());
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_THAT(test::read_text(text_file), HasSubstr(kSummary));
    }
    EXPECT_TRUE(test::wait_until([&] { return tools.calls("open").size() >= 2; }));

    // Share: one publication, the link stored, a second share sends nothing.
    const Value shared = ok(invoke("share_report", {{"reportId", id}}));
    EXPECT_EQ(shared["share_id"], "r-1");
    EXPECT_EQ(shared["share_url"], "https://share.example/r/r-1");
    ASSERT_EQ(share.requests_for("/api/reports").size(), 1u);
    const std::string published = share.requests_for("/api/reports")[0].body;
    EXPECT_THAT(published, ::testing::StartsWith("{\"activeSeconds\":"));
    EXPECT_THAT(published, HasSubstr("\"activities\":[{\"app\":\"Code\",\"label\":\"Parser work\",\"percent\":"));
    EXPECT_THAT(published, HasSubstr("\"appVersion\":\"0.1.7\",\"createdAt\":"));
    EXPECT_EQ(util::json::parse(published).value()["markdown"], markdown);
    EXPECT_EQ(ok(invoke("share_report", {{"reportId", id}})), shared);
    EXPECT_EQ(share.requests_for("/api/reports").size(), 1u);

    ok(invoke("open_share_url", {{"url", "  https://share.example/r/r-1\n"}}));
    EXPECT_TRUE(test::wait_until([&] {
        for (const auto& call : tools.calls("open")) {
            if (call == std::vector<std::string>{"https://share.example/r/r-1"}) return true;
        }
        return false;
    }));

    // The week, from the stored daily report.
    const Value weekly = ok(invoke("generate_weekly_report", {{"dayInWeek", "2026-03-09"}}));
    EXPECT_EQ(weekly["report_type"], "weekly");
    EXPECT_EQ(weekly["period_start"], "2026-03-09");
    EXPECT_EQ(weekly["period_end"], "2026-03-15");
    EXPECT_EQ(weekly["focus_seconds"], focus);
    const std::string week_prompt =
        util::json::parse(proxy.requests_for("/v1/chat/completions").back().body).value()["prompt"].get<std::string>();
    EXPECT_THAT(week_prompt, HasSubstr(fmt::format("- 2026-03-12 (focus {}m): {}\n", focus / 60, kSummary)));

    // Regenerating the day keeps its id and withdraws the publication.
    const Value again = ok(invoke("generate_daily_report", {{"day", " 2026-03-12 "}}));
    EXPECT_EQ(again["id"], id);
    EXPECT_TRUE(again["share_id"].is_null());
    EXPECT_TRUE(again["share_url"].is_null());
    EXPECT_TRUE(again["shared_at"].is_null());

    // Delete both.
    EXPECT_EQ(invoke("delete_report", {{"reportId", id}}), R"({"ok":null})");
    EXPECT_EQ(invoke("delete_report", {{"reportId", weekly["id"]}}), R"({"ok":null})");
    EXPECT_EQ(invoke("list_reports"), R"({"ok":[]})");

    // Nothing of the road was printed.
    harness->stop();
    const std::string printed = output();
    EXPECT_THAT(printed, Not(HasSubstr(kSecret)));
    EXPECT_THAT(printed, Not(HasSubstr("Parser work")));
    EXPECT_THAT(printed, Not(HasSubstr(kSummary)));
    EXPECT_THAT(printed, Not(HasSubstr("densed_activities")));
}

}  // namespace
