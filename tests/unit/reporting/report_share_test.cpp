// Publishing a report against a scripted sharing service on the loopback
// interface: the service address, the request body, the answers and what is
// stored from them.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "../storage/data_home.hpp"
#include "reporting/report_commands.hpp"
#include "settings/app_config.hpp"
#include "storage/report_repo.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"
#include "util/http.hpp"

namespace {

namespace fs = std::filesystem;
using report_commands::ReportDto;
using report_commands::share_base_url;
using test::FakeReply;

constexpr const char* kVariable = "PELLMARSH_SHARE_BASE_URL";

TEST(ShareBaseUrl, IsReadAtEveryCallTrimmedAndWithoutTrailingSlashes) {
    {
        test::EnvVar unset(kVariable, std::nullopt);
        EXPECT_EQ(share_base_url(), PELLMARSH_SHARE_DEFAULT_BASE_URL);
    }
    struct Case {
        const char* value;
        std::string base;
    };
    for (const Case& c : {Case{"", PELLMARSH_SHARE_DEFAULT_BASE_URL}, Case{" \t ", PELLMARSH_SHARE_DEFAULT_BASE_URL},
                          Case{" // ", PELLMARSH_SHARE_DEFAULT_BASE_URL}, Case{"/", PELLMARSH_SHARE_DEFAULT_BASE_URL},
                          Case{"  http://127.0.0.1:4321//  ", "http://127.0.0.1:4321"},
                          Case{"https://share.example/base/", "https://share.example/base"},
                          Case{"https://share.example/a b", "https://share.example/a b"},
                          Case{"\xff\xfe", PELLMARSH_SHARE_DEFAULT_BASE_URL}}) {
        test::EnvVar set(kVariable, std::string(c.value));
        EXPECT_EQ(share_base_url(), c.base) << c.value;
    }
}

class ShareTest : public storage_test::DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        util::http::global_init();
        fs::create_directories(data_dir());
        storage::report_repo::NewReport r;
        r.report_type = "weekly";
        r.period_start = "2026-03-09";
        r.period_end = "2026-03-15";
        r.goal = "Thesis \"v2\"";
        r.markdown = "# Weekly\n\n- ü";
        // Stored in another key order than the request's.
        r.activities_json =
            R"([{"label":"Writing","app":"Editor","seconds":5400,"percent":75,"samples":3},)"
            R"({"samples":0,"percent":25,"seconds":1800,"app":"","label":"other"}])";
        r.focus_seconds = 7200;
        r.active_seconds = 9000;
        r.model = "grok-3-mini";
        r.created_at = "2026-03-16T08:00:00+01:00";
        auto stored = report_commands::store_report(r);
        ASSERT_TRUE(stored.ok()) << stored.error();
        report_ = *stored;
    }

    util::Result<ReportDto> share(std::int64_t id = 0,
                                  report_commands::ShareOptions options = report_commands::ShareOptions{}) {
        return report_commands::share_report(id == 0 ? report_.id : id, clock_, options);
    }

    std::string failure() {
        auto shared = share();
        EXPECT_FALSE(shared.ok());
        return shared.ok() ? "" : shared.error();
    }

    ReportDto stored() { return report_commands::get_report(report_.id).value(); }

    test::TimeZone tz_{"Europe/Berlin"};
    test::FakeClock clock_{util::time::parse_rfc3339("2026-03-16T09:30:00+01:00")->instant};
    test::FakeHttpServer server_;
    test::EnvVar base_{kVariable, "  " + server_.url() + "//  "};
    ReportDto report_;
};

TEST_F(ShareTest, PostsTheSortedBodyAndStoresTheLinkBuiltFromTheId) {
    server_.push(FakeReply::json(201, R"({"id":"abc","extra":[1,2]})"));
    auto shared = share();
    ASSERT_TRUE(shared.ok()) << shared.error();
    EXPECT_EQ(shared->share_id, "abc");
    EXPECT_EQ(shared->share_url, server_.url() + "/report/abc");
    EXPECT_EQ(shared->shared_at, "2026-03-16T09:30:00+01:00");
    EXPECT_EQ(stored(), *shared);

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/reports");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(requests[0].body,
              R"({"activeSeconds":9000,"activities":[)"
              R"({"app":"Editor","label":"Writing","percent":75,"samples":3,"seconds":5400},)"
              R"({"app":"","label":"other","percent":25,"samples":0,"seconds":1800}],)"
              R"("appVersion":")" +
                  std::string(settings::app_config::kVersion) +
                  R"(","createdAt":"2026-03-16T08:00:00+01:00","focusSeconds":7200,"goal":"Thesis \"v2\"",)"
                  R"("markdown":"# Weekly\n\n- ü","periodEnd":"2026-03-15","periodStart":"2026-03-09",)"
                  R"("reportType":"weekly"})");
    EXPECT_EQ(settings::app_config::kVersion, "0.1.7");

    // Shared once: later calls answer the stored record without a request.
    server_.push(FakeReply::json(201, R"({"id":"again"})"));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(share().value(), *shared);
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ShareTest, TheAnswersLinkIsTakenAsGivenAndAnEmptyIdIsAnId) {
    server_.push(FakeReply::json(200, R"({"id":"","url":"https://share.example/r/x?y=1"})"));
    auto shared = share();
    ASSERT_TRUE(shared.ok()) << shared.error();
    EXPECT_EQ(shared->share_id, "");
    EXPECT_EQ(shared->share_url, "https://share.example/r/x?y=1");
}

TEST_F(ShareTest, AStoredEmptyLinkStillCountsAsShared) {
    {
        auto db = report_commands::open_report_db();
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(storage::report_repo::set_share(*db, report_.id, "", "", "t").ok());
    }
    auto shared = share();
    ASSERT_TRUE(shared.ok()) << shared.error();
    EXPECT_EQ(shared->share_url, "");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShareTest, AMissingReportFailsWithoutContactingTheService) {
    auto shared = share(report_.id + 1);
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error(), "Report not found");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShareTest, UnreadableStoredActivitiesArePublishedAsAnEmptyList) {
    util::sqlite::Connection::open(db_file()).exec("UPDATE reports SET activities_json = '[{\"label\":1}]'");
    server_.push(FakeReply::json(200, R"({"id":"x"})"));
    ASSERT_TRUE(share().ok());
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_NE(server_.requests()[0].body.find(R"("activities":[],)"), std::string::npos) << server_.requests()[0].body;
}

struct AnswerCase {
    const char* name;
    FakeReply reply;
    std::string error;  // empty: shared, with the link below
    std::string link = {};
};

class ShareAnswers : public ShareTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ShareAnswers, DecideTheErrorOrTheStoredLink) {
    const auto& c = GetParam();
    server_.push(c.reply);
    auto shared = share();
    if (c.error.empty()) {
        ASSERT_TRUE(shared.ok()) << shared.error();
        EXPECT_EQ(shared->share_url, c.link == "built" ? server_.url() + "/report/abc" : c.link);
    } else {
        ASSERT_FALSE(shared.ok());
        EXPECT_EQ(shared.error(), c.error);
        EXPECT_EQ(stored(), report_);  // nothing stored
    }
    EXPECT_EQ(server_.requests().size(), 1u);
}

FakeReply with_reason(int status, std::string reason, std::string body) {
    FakeReply r = FakeReply::with_type(status, "text/plain", std::move(body));
    r.reason = std::move(reason);
    return r;
}

FakeReply failing_after_headers(int status) {
    FakeReply r = FakeReply::failing(FakeReply::Fault::ResetMidBody, R"({"id":"abc","url":"https://x/abc"})");
    r.status = status;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ShareAnswers,
    ::testing::Values(
        AnswerCase{"id_only", FakeReply::json(201, R"({"id":"abc"})"), "", "built"},
        AnswerCase{"url_not_text", FakeReply::json(200, R"({"id":"abc","url":5})"), "", "built"},
        AnswerCase{"url_null", FakeReply::json(200, R"({"url":null,"id":"abc"})"), "", "built"},
        AnswerCase{"status_299", FakeReply::json(299, R"({"id":"abc","url":"https://s/1"})"), "", "https://s/1"},
        AnswerCase{"charset_body", FakeReply::with_type(200, "application/json; charset=utf-16le",
                                                        std::string("{\0\"\0i\0d\0\"\0:\0\"\0a\0b\0c\0\"\0}\0", 24)),
                   "", "built"},
        AnswerCase{"id_number", FakeReply::json(200, R"({"id":42})"), "Publish failed: missing id in server response"},
        AnswerCase{"id_null", FakeReply::json(200, R"({"id":null,"url":"https://s/1"})"),
                   "Publish failed: missing id in server response"},
        AnswerCase{"array", FakeReply::json(200, R"([{"id":"abc"}])"), "Publish failed: missing id in server response"},
        AnswerCase{"string", FakeReply::json(200, R"("abc")"), "Publish failed: missing id in server response"},
        AnswerCase{"plain_text", FakeReply::with_type(200, "text/plain", "published!"),
                   "Publish failed: invalid server response"},
        AnswerCase{"empty_2xx", FakeReply::with_type(204, "", ""), "Publish failed: invalid server response"},
        AnswerCase{"server_error", FakeReply::with_type(500, "text/plain", "oops"),
                   "Publish failed (500 Internal Server Error): oops"},
        AnswerCase{"gateway", with_reason(502, "Upstream Down", "<html>bad</html>"),
                   "Publish failed (502 Bad Gateway): <html>bad</html>"},
        AnswerCase{"redirect", FakeReply::with_type(302, "", ""), "Publish failed (302 Found): "},
        AnswerCase{"unknown_status", with_reason(599, "Odd", "x"), "Publish failed (599 Odd): x"},
        AnswerCase{"body_cut_2xx", failing_after_headers(200), "Publish failed: invalid server response"},
        AnswerCase{"body_cut_500", failing_after_headers(500), "Publish failed (500 Internal Server Error): "}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

TEST_F(ShareTest, NoAnswerFailsAsARequestFailureAndStoresNothing) {
    {
        test::EnvVar refused(kVariable, "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
        const std::string error = failure();
        EXPECT_TRUE(error.starts_with("Publish request failed: ")) << error;
    }
    server_.push(FakeReply::failing(FakeReply::Fault::CloseBeforeHeaders));
    const std::string closed = failure();
    EXPECT_TRUE(closed.starts_with("Publish request failed: ")) << closed;
    EXPECT_EQ(stored(), report_);
}

TEST_F(ShareTest, TheWholeExchangeIsLimitedInTime) {
    server_.push(FakeReply::failing(FakeReply::Fault::StallBeforeHeaders));
    auto shared = share(0, report_commands::ShareOptions{std::chrono::seconds(1)});
    ASSERT_FALSE(shared.ok());
    EXPECT_TRUE(shared.error().starts_with("Publish request failed: ")) << shared.error();
    EXPECT_NE(shared.error().find("timed out"), std::string::npos) << shared.error();
}

TEST_F(ShareTest, PlainHttpIsRefusedBeforeSendingUnlessTheHostIsLoopback) {
    for (const char* base : {"http://share.example", "http://127.0.0.1.example.com:1", "ftp://127.0.0.1"}) {
        test::EnvVar set(kVariable, base);
        EXPECT_EQ(failure(),
                  "Publish request failed: PELLMARSH_SHARE_BASE_URL must be an https:// address (plain http:// is "
                  "accepted only for a loopback host such as 127.0.0.1)")
            << base;
    }
    {
        test::EnvVar set(kVariable, "http://localhost:" + std::to_string(server_.port()));
        server_.push(FakeReply::json(200, R"({"id":"abc"})"));
        auto shared = share();
        ASSERT_TRUE(shared.ok()) << shared.error();
        EXPECT_EQ(shared->share_url, "http://localhost:" + std::to_string(server_.port()) + "/report/abc");
    }
    EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
