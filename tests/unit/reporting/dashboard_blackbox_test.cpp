// The dashboard commands as the page sees them: build/pellmarsh-harness with
// its clock started at a fixed instant and TZ set, on a small database of two
// days, answering "get_dashboard_data" and "get_activity_capture_detail". Each
// answer is compared whole with an answer written by hand (in
// dashboard_answers/, pretty-printed there for reading).
#include <string>

#include <gtest/gtest.h>

#include "../storage/data_home.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_log.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_init.hpp"
#include "support/harness_process.hpp"
#include "support/test_support.hpp"

namespace {

// The hand-written answer without the white space between tokens.
std::string expected(const std::string& name) {
    const std::string pretty =
        test::read_text(std::filesystem::path(PELLMARSH_TEST_DIR) / "unit/reporting/dashboard_answers" / name);
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (in_string) {
            out += c;
            if (c == '\\') {
                out += pretty[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return "{\"ok\":" + out + "}";
}

class DashboardBlackBox : public storage_test::DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
        auto db = storage::db_health::open_connection(db_file());
        db.exec(
            "INSERT INTO tracking_sessions (started_at, ended_at, source) VALUES "
            "('2026-03-17T09:00:00+01:00', '2026-03-17T10:00:00+01:00', 'startup_restore'), "
            "('2026-03-18T08:30:00+01:00', '2026-03-18T10:00:00+01:00', 'tray')");

        bucket(db, "2026-03-17T09:00:00+01:00", 300, 240, 3, 2, 12.5, 0.25,
               R"([{"ts":"2026-03-17T09:00:05.000+01:00","key":"*","delta_ms":0},)"
               R"({"ts":"2026-03-17T09:00:06.000+01:00","key":"*","delta_ms":1000},)"
               R"({"ts":"2026-03-17T09:00:07.000+01:00","key":"*","delta_ms":1000}])",
               R"([{"ts":"2026-03-17T09:00:05.000+01:00","x":1.0,"y":1.0,"dx":1.0,"dy":0.0,"distance":1.0},)"
               R"({"ts":"2026-03-17T09:00:06.000+01:00","x":2.0,"y":1.0,"dx":1.0,"dy":0.0,"distance":1.0}])");
        bucket(db, "2026-03-18T09:00:00+01:00", 300, 300, 5, 3, 120.0, 0.5,
               R"([{"ts":"2026-03-18T09:00:01.000+01:00","key":"*","delta_ms":0},)"
               R"({"ts":"2026-03-18T09:00:01.500+01:00","key":"*","delta_ms":500},)"
               R"({"ts":"2026-03-18T09:00:02.000+01:00","key":"*","delta_ms":500},)"
               R"({"ts":"2026-03-18T09:00:03.000+01:00","key":"*","delta_ms":1000},)"
               R"({"ts":"2026-03-18T09:00:04.000+01:00","key":"*","delta_ms":1000}])",
               R"([{"ts":"2026-03-18T09:00:01.000+01:00","x":100.0,"y":200.0,"dx":3.0,"dy":4.0,"distance":5.0},)"
               R"({"ts":"2026-03-18T09:00:02.000+01:00","x":106.0,"y":208.0,"dx":6.0,"dy":8.0,"distance":10.0},)"
               R"({"ts":"2026-03-18T09:00:03.000+01:00","x":100.0,"y":200.0,"dx":-6.0,"dy":-8.0,"distance":10.0}])");
        bucket(db, "2026-03-18T09:05:00+01:00", 120, 60, 1, 0, 0.0, 0.0,
               R"([{"ts":"2026-03-18T09:05:10.000+01:00","key":"*","delta_ms":0}])", "[]");

        capture(db, {"2026-03-17T09:02:00+01:00", "Thesis", "Editor", "thesis.tex", "chapter 2", 9, "/shots/y1.jpg", 90,
                     "relevant", "writing", R"({"category":"relevant","relevance_score":90})", 1500, "typing", 85,
                     "Writing"});
        capture(db, {"2026-03-17T09:04:30.250+01:00", "Thesis", "Browser", "News", "headlines", 9, "", 10,
                     "not_relevant", "news", R"({"category":"not_relevant"})", 1400, "reading", 70, "Reading news"});
        capture(db, {"2026-03-18T09:01:00+01:00", "Thesis", "Editor", "thesis.tex", "chapter 3", 9, "/shots/t1.jpg", 85,
                     "relevant", "writing", R"({"category":"relevant","relevance_score":85})", 1600, "typing", 80,
                     "Writing"});
        capture(db, {"2026-03-18T08:03:00.500Z", "Thesis", "Browser", "Video", "video", 5, "/shots/t2.jpg", 30,
                     "unclear", "a video", R"({"category":"unclear"})", 1700, "watching", 60, "Watching"});
        capture(db, {"2026-03-18T09:06:00+01:00", "Thesis", "Editor", "thesis.tex", "chapter 3 results", 17, "", 80,
                     "relevant", "writing", R"({"relevance_score":80,"category":"relevant","reason":"Writing"})", 1550,
                     "typing", 75, "Writing"});

        log("2026-03-18T09:01:00.200+01:00", "success", "/shots/t1.jpg",
            R"({"category": "relevant", "relevance_score": 85})");
        log("2026-03-18T09:01:00.100+01:00", "error", "/shots/t1.jpg", "error text");
        log("2026-03-18T09:06:00.100+01:00", "success", "", "  ");
    }

    static void bucket(util::sqlite::Connection& db, const std::string& start, std::int64_t tracked, std::int64_t active,
                       std::int64_t keys, std::int64_t mouse, double distance, double risk, const std::string& key_series,
                       const std::string& mouse_series) {
        ASSERT_TRUE(storage::activity_repo::upsert_bucket(
                        db, {start, tracked, active, keys, mouse, distance, key_series, mouse_series, risk, start})
                        .ok());
    }

    static void capture(util::sqlite::Connection& db, const storage::capture_repo::CaptureClassification& c) {
        ASSERT_TRUE(storage::capture_repo::insert(db, c).ok());
    }

    static void log(const std::string& ts, const std::string& status, const std::string& shot, const std::string& raw) {
        storage::capture_log::CaptureLogEntry e;
        e.timestamp = ts;
        e.status = status;
        e.app = "Editor";
        e.screenshot_path = shot;
        e.llm_output_raw = raw;
        storage::capture_log::append_capture_log(e);
    }

    test::TimeZone tz_{"Europe/Berlin"};
};

TEST_F(DashboardBlackBox, AnswersEqualTheHandWrittenOnes) {
    test::HarnessProcess h(home_.path(), {"--clock-start", "2026-03-18T15:00:00+01:00"});
    ASSERT_NE(h.port, 0) << h.first_line;
    EXPECT_EQ(h.invoke(R"({"cmd":"get_dashboard_data","args":{"period":"daily","chartBucketSecs":21600}})"),
              expected("day.json"));
    EXPECT_EQ(h.invoke(R"({"cmd":"get_dashboard_data","args":{"period":"weekly","dayShift":0}})"),
              expected("week.json"));
    EXPECT_EQ(h.invoke(R"({"cmd":"get_activity_capture_detail","args":)"
                       R"({"timestamp":"2026-03-18T09:01:30+01:00","app":"Editor","windowTitle":"thesis.tex"}})"),
              expected("detail_near.json"));
    EXPECT_EQ(h.invoke(R"({"cmd":"get_activity_capture_detail","args":)"
                       R"({"timestamp":"2026-03-18T09:30:00+01:00","app":"Editor","windowTitle":"thesis.tex"}})"),
              expected("detail_fallback.json"));
    EXPECT_EQ(h.invoke(R"({"cmd":"get_activity_capture_detail","args":)"
                       R"({"timestamp":"2026-03-18T09:30:00+01:00","app":"Editor","windowTitle":"none"}})"),
              R"({"ok":null})");
    EXPECT_EQ(h.invoke(R"({"cmd":"get_dashboard_data","args":{"period":"daily","dayShift":"1"}})"),
              R"({"err":"invalid args `dayShift` for command `get_dashboard_data`: invalid type: string \"1\", expected i64"})");
    EXPECT_EQ(h.invoke(R"({"cmd":"get_dashboard_data","args":{"period":"daily","chartBucketSecs":-5}})"),
              R"({"err":"invalid args `chartBucketSecs` for command `get_dashboard_data`: invalid value: integer `-5`, expected u64"})");
}

}  // namespace
