// The evidence behind one activity row: the capture of the window title
// nearest the row's time, the fallback to the latest one before it, the
// capture-log match and the model output shown.
#include <string>

#include <gtest/gtest.h>

#include "../storage/data_home.hpp"
#include "reporting/capture_detail.hpp"
#include "storage/capture_log.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_init.hpp"
#include "support/test_support.hpp"

namespace {

using reporting::capture_detail::ActivityCaptureDetail;
using reporting::capture_detail::get_activity_capture_detail;
using storage::capture_log::CaptureLogEntry;

constexpr const char* kTarget = "2026-03-14T10:00:00+01:00";

class CaptureDetailTest : public storage_test::DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
        db_.emplace(storage::db_health::open_connection(db_file()));
    }

    void capture(const std::string& ts, const std::string& shot, const std::string& verdict,
                 const std::string& title = "Draft", const std::string& app = "Editor") {
        storage::capture_repo::CaptureClassification c;
        c.timestamp = ts;
        c.app = app;
        c.window_title = title;
        c.screenshot_path = shot;
        c.llm_raw_json = verdict;
        ASSERT_TRUE(storage::capture_repo::insert(*db_, c).ok());
    }

    static void log(const std::string& ts, const std::string& status, const std::string& app,
                    const std::string& shot, const std::string& raw) {
        CaptureLogEntry e;
        e.timestamp = ts;
        e.status = status;
        e.app = app;
        e.screenshot_path = shot;
        e.llm_output_raw = raw;
        storage::capture_log::append_capture_log(e);
    }

    std::optional<ActivityCaptureDetail> detail(const std::string& ts = kTarget, const std::string& app = "Editor",
                                                const std::string& title = "Draft") {
        auto got = get_activity_capture_detail(ts, app, title, clock_);
        EXPECT_TRUE(got.ok()) << got.error();
        return got.ok() ? *got : std::nullopt;
    }

    test::TimeZone tz_{"Europe/Berlin"};
    test::FakeClock clock_{util::time::parse_rfc3339("2026-03-14T12:00:00+01:00")->instant};
    std::optional<util::sqlite::Connection> db_;
};

TEST_F(CaptureDetailTest, TheWindowHoldsBothEndsAndTheNearestCaptureWinsTheLaterOnATie) {
    capture("2026-03-14T09:58:00+01:00", "/s/minus120", "a");
    capture("2026-03-14T10:02:00+01:00", "/s/plus120", "b");
    EXPECT_EQ(detail()->screenshot_path, "/s/plus120");  // equal distance: the later

    capture("2026-03-14T09:59:00+01:00", "/s/minus60", "c");
    capture("2026-03-14T10:01:00+01:00", "/s/plus60", "d");
    EXPECT_EQ(detail()->screenshot_path, "/s/plus60");

    capture("2026-03-14T09:00:00.500Z", "/s/utc-written", "e");  // 10:00:00.5 local, written as UTC text
    capture("2026-03-14T09:59:59.900+01:00", "/s/near", "f");
    EXPECT_EQ(detail()->screenshot_path, "/s/near");  // 100 ms against a text outside the window's text range
}

TEST_F(CaptureDetailTest, OutsideTheWindowTheLatestCaptureAtOrBeforeTheTimeElseNull) {
    capture("2026-03-14T10:02:01+01:00", "/s/after121", "x");
    EXPECT_EQ(detail(), std::nullopt);

    capture("2026-03-14T09:57:59+01:00", "/s/before121", "y");
    capture("2026-03-14T08:00:00+01:00", "/s/old", "z");
    EXPECT_EQ(detail(), (ActivityCaptureDetail{"/s/before121", "y"}));

    capture("2026-03-14T09:58:01+01:00", "/s/before119", "w");
    EXPECT_EQ(detail()->screenshot_path, "/s/before119");
}

TEST_F(CaptureDetailTest, MatchesTheTitleOnlyByteForByteUnderAnyApp) {
    capture("2026-03-14T10:00:30+01:00", "/s/other-app", "v", "Draft", "Browser");
    capture("2026-03-14T10:00:10+01:00", "/s/other-title", "v", "draft");
    EXPECT_EQ(detail()->screenshot_path, "/s/other-app");
    EXPECT_EQ(detail(kTarget, "Editor", "Draft "), std::nullopt);
}

TEST_F(CaptureDetailTest, ALoggedAnswerWithTheSamePathAndStatusSuccessIsShownAsLogged) {
    capture("2026-03-14T10:00:00+01:00", "/s/shot.jpg", R"({"category":"relevant"})");
    log("2026-03-14T10:00:02+01:00", "error", "Editor", "/s/shot.jpg", "error output");
    log("2026-03-14T10:00:05+01:00", "success", "Editor", "/s/shot.jpg", "  far answer ");
    log("2026-03-14T10:00:01+01:00", "success", "Editor", "/s/shot.jpg", "  near answer\n");
    log("2026-03-14T10:00:00+01:00", "success", "Editor", "/s/other.jpg", "other shot");
    EXPECT_EQ(detail(), (ActivityCaptureDetail{"/s/shot.jpg", "  near answer\n"}));
}

TEST_F(CaptureDetailTest, WithoutAScreenshotTheAppsNearestSuccessWithinTheWindow) {
    capture("2026-03-14T10:00:00+01:00", "", "stored");
    log("2026-03-14T09:57:59+01:00", "success", "Editor", "", "121 s before");
    log("2026-03-14T10:02:01+01:00", "success", "Editor", "", "121 s after");
    log("2026-03-10T10:00:00+01:00", "success", "Editor", "/s/x.jpg", "days before");
    log("2026-03-14T10:00:00+01:00", "success", "Browser", "", "other app");
    log("2026-03-14T10:00:00+01:00", "error", "Editor", "", "failed");
    log("garbage", "success", "Editor", "", "unparsable time");
    EXPECT_EQ(detail()->llm_output, "stored");  // none of them can be this capture's answer

    log("2026-03-14T10:02:00+01:00", "success", "Editor", "", "120 s after");
    EXPECT_EQ(detail()->llm_output, "120 s after");  // both ends of the window count

    // Equal distances: the newer entry, which comes first in the list.
    log("2026-03-14T09:58:00+01:00", "success", "Editor", "", "120 s before");
    EXPECT_EQ(detail()->llm_output, "120 s after");
    log("2026-03-14T10:00:04+01:00", "success", "Editor", "", "4 s after");
    EXPECT_EQ(detail()->llm_output, "4 s after");

    // No app and no screenshot: no log match at all.
    EXPECT_EQ(detail(kTarget, "")->llm_output, "stored");
}

TEST_F(CaptureDetailTest, ABlankLoggedAnswerFallsBackToTheStoredVerdict) {
    capture("2026-03-14T10:00:00+01:00", "/s/shot.jpg", "  \n{\"relevance_score\":80,\"category\":\"relevant\"}\t");
    log("2026-03-14T10:00:00+01:00", "success", "Editor", "/s/shot.jpg", " \n\t");
    EXPECT_EQ(detail()->llm_output, "{\n  \"category\": \"relevant\",\n  \"relevance_score\": 80\n}");
}

TEST(CaptureDetailOutput, StoredVerdictIsTrimmedAndPrettyOnlyWhenItIsOneJsonValue) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {R"({"relevance_score":80,"category":"relevant"})", "{\n  \"category\": \"relevant\",\n  \"relevance_score\": 80\n}"},
        {R"( [1, 2.50, "\u00e9"] )", "[\n  1,\n  2.5,\n  \"\xC3\xA9\"\n]"},
        {"  not json  ", "not json"},
        {R"({"a":1} trailing)", R"({"a":1} trailing)"},
        {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
        {" \n ", ""},
        {"", ""},
        {"42", "42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reporting::capture_detail::llm_output(std::nullopt, c.stored), c.shown) << c.stored;
    }
}

TEST_F(CaptureDetailTest, AnUnreadableTimeSearchesAroundNowAndTheFallbackComparesTheTextGiven) {
    capture("2026-03-14T11:59:00+01:00", "/s/near-now", "n");
    EXPECT_EQ(detail("yesterday")->screenshot_path, "/s/near-now");
    EXPECT_EQ(detail("9999-12-31T23:59:59+14:00")->screenshot_path, "/s/near-now");  // no instant to search around
    db_->exec("DELETE FROM capture_classifications");
    capture("2026-03-14T08:00:00+01:00", "/s/text-compared", "t");
    // "3" sorts after every stored "2026-..." text; "1" before all of them.
    EXPECT_EQ(detail("3")->screenshot_path, "/s/text-compared");
    EXPECT_EQ(detail("1"), std::nullopt);
}

TEST_F(CaptureDetailTest, UnreadableWindowRowsArePassedOverButTheFallbackFailsOnThem) {
    capture("2026-03-14T10:00:00+01:00", "/s/null-verdict", "x");
    capture("2026-03-14T10:01:00+01:00", "/s/good", "g");
    db_->exec("UPDATE capture_classifications SET llm_raw_json = NULL WHERE screenshot_path = '/s/null-verdict'");
    EXPECT_EQ(detail()->screenshot_path, "/s/good");

    db_->exec("DELETE FROM capture_classifications WHERE screenshot_path = '/s/good'");
    // The window has no readable row; the fallback reaches the NULL and fails.
    auto failing = get_activity_capture_detail(kTarget, "Editor", "Draft", clock_);
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error(), "Invalid column type Null at index: 1, name: llm_raw_json");
    // Before it there is nothing to fall back to.
    EXPECT_EQ(detail("2026-03-14T09:00:00+01:00"), std::nullopt);
}

}  // namespace
