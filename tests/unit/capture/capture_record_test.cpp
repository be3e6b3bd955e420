// Storing one answered capture: the row, the off-task mark, the summary,
// a failed insert and the fresh database after a quarantine during the run.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../storage/data_home.hpp"
#include "capture/capture_record.hpp"
#include "storage/activity_repo.hpp"
#include "storage/db_init.hpp"
#include "util/sqlite.hpp"

namespace {

using storage_test::DataHomeTest;

util::json::Value verdict(util::json::Value patch = util::json::Value::object()) {
    util::json::Value v = {{"activity_label", "Thesis writing"}, {"category", "relevant"},
                           {"human_confidence", 90},           {"human_signal", "typing"},
                           {"reason", "Writing \"chapter\" 3"}, {"relevance_score", 85}};
    for (auto& [k, val] : patch.items()) {
        if (val.is_null()) v.erase(k); else v[k] = val;
    }
    return v;
}

class AppendRecordTest : public DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
    }
    std::int64_t rows() {
        auto db = storage::db_health::open_connection(db_file());
        return storage_test::scalar(db, "SELECT count(*) FROM capture_classifications");
    }
    // The last stored row's columns by name, as text.
    std::map<std::string, std::string> last_row() {
        static const char* kColumns[] = {"timestamp",      "goal",          "app",          "window_title",
                                         "ocr_preview",    "ocr_char_count", "screenshot_path", "relevance_score",
                                         "llm_category",   "llm_reason",    "llm_raw_json", "pipeline_ms",
                                         "human_signal",   "human_confidence", "activity_label"};
        std::string sql = "SELECT ";
        for (const char* c : kColumns) sql += std::string(sql.size() > 7 ? ", " : "") + "CAST(" + c + " AS TEXT)";
        sql += " FROM capture_classifications ORDER BY id DESC LIMIT 1";
        auto db = storage::db_health::open_connection(db_file());
        auto st = db.prepare(sql);
        std::map<std::string, std::string> out;
        if (!st.step()) return out;
        for (int i = 0; i < 15; ++i) out[kColumns[i]] = st.text_or_empty(i);
        return out;
    }
    std::optional<std::string> store(const util::json::Value& v, const std::string& text = "Results",
                                     std::string* printed = nullptr) {
        testing::internal::CaptureStdout();
        auto outcome = capture::append_record("Write the thesis", "Editor", "chapter3.tex", text, "/shots/a.jpg", v,
                                              1234, off_task_, clock_);
        std::string out = testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return outcome;
    }

    test::TimeZone tz_{"UTC"};
    test::FakeClock clock_{storage_test::kFixedNow};
    util::Flag off_task_ = util::make_flag(false);
};

TEST_F(AppendRecordTest, StoresTheFifteenFieldsAndPrintsTheSummary) {
    std::string printed;
    EXPECT_EQ(store(verdict(), "Results", &printed), std::nullopt);
    auto row = last_row();
    EXPECT_EQ(row["timestamp"], "2027-01-15T08:00:00+00:00");
    EXPECT_EQ(row["goal"], "Write the thesis");
    EXPECT_EQ(row["app"], "Editor");
    EXPECT_EQ(row["window_title"], "chapter3.tex");
    EXPECT_EQ(row["ocr_preview"], "Results");
    EXPECT_EQ(row["ocr_char_count"], "7");
    EXPECT_EQ(row["screenshot_path"], "/shots/a.jpg");
    EXPECT_EQ(row["relevance_score"], "85");
    EXPECT_EQ(row["llm_category"], "relevant");
    EXPECT_EQ(row["llm_reason"], "Writing \"chapter\" 3");
    EXPECT_EQ(row["llm_raw_json"], util::json::dump_compact(verdict()));
    EXPECT_EQ(row["pipeline_ms"], "1234");
    EXPECT_EQ(row["human_signal"], "typing");
    EXPECT_EQ(row["human_confidence"], "90");
    EXPECT_EQ(row["activity_label"], "Thesis writing - chapter3.tex");
    EXPECT_EQ(printed, "\n[08:00] Goal: Write the thesis\n        App: Editor\n        OCR: 7 chars\n"
                       "        LLM: relevant (relevance: 85) \u2014 \"Writing \"chapter\" 3\"\n"
                       "        Saved \u2192 Some(\"" +
                           db_file().string() + "\")\n");
}

TEST_F(AppendRecordTest, MissingOrOddVerdictMembersTakeTheirDefaults) {
    struct Case {
        const char* name;
        util::json::Value patch;
        const char* column;
        std::string expected;
    };
    const Case cases[] = {
        {"no category", {{"category", nullptr}}, "llm_category", "unclear"},
        {"no human signal", {{"human_signal", nullptr}}, "human_signal", "unclear"},
        {"no score", {{"relevance_score", nullptr}}, "relevance_score", "0"},
        {"fractional score", {{"relevance_score", 42.5}}, "relevance_score", "0"},
        {"text confidence", {{"human_confidence", "high"}}, "human_confidence", "0"},
        {"label not text", {{"activity_label", 7}}, "activity_label", "Editor: chapter3.tex"},
        {"no reason", {{"reason", nullptr}}, "llm_reason", ""},
    };
    for (const auto& c : cases) {
        store(verdict(c.patch));
        EXPECT_EQ(last_row()[c.column], c.expected) << c.name;
    }
}

TEST_F(AppendRecordTest, PreviewKeepsTheFirstThousandCharactersAndCountsBytes) {
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "\xC3\xA9";  // é, two bytes
    store(verdict(), text);
    auto row = last_row();
    EXPECT_EQ(row["ocr_char_count"], "3000");
    EXPECT_EQ(row["ocr_preview"], text.substr(0, 2000));
}

TEST_F(AppendRecordTest, OffTaskFollowsTheUnrelatedRule) {
    struct Case {
        const char* category;
        int score;
        bool off_task;
    };
    const Case cases[] = {{"unclear", 30, true},   {"unclear", 0, false},   {"unclear", 50, false},
                          {"relevant", 10, false}, {"not_relevant", 90, true}, {"distracted", 0, true},
                          {"productive", 20, false}};
    for (const auto& c : cases) {
        off_task_->store(!c.off_task);
        store(verdict({{"category", c.category}, {"relevance_score", c.score}}));
        EXPECT_EQ(off_task_->load(), c.off_task) << c.category << " " << c.score;
    }
}

TEST_F(AppendRecordTest, FailedInsertIsReportedAndStillSetsOffTask) {
    {
        auto db = storage::db_health::open_connection(db_file());
        db.exec("DROP TABLE capture_classifications");
    }
    std::string printed;
    testing::internal::CaptureStderr();
    auto outcome = store(verdict({{"category", "not_relevant"}}), "x", &printed);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_NE(outcome->find("no such table"), std::string::npos) << *outcome;
    EXPECT_NE(err.find("[Save Error] " + *outcome + "\n"), std::string::npos) << err;
    EXPECT_TRUE(off_task_->load());
    EXPECT_NE(printed.find("LLM: not_relevant"), std::string::npos);
    // "no such table" names no corruption: nothing was moved aside.
    EXPECT_FALSE(storage::db_health::db_health_status().repaired_this_session);
}

TEST_F(AppendRecordTest, AnUnopenableDatabaseStoresNothingSilentlyAndStillSetsOffTask) {
    test::TempHome other;  // no ".tarnwick" folder: the file cannot be created
    std::string printed;
    testing::internal::CaptureStderr();
    auto outcome = store(verdict({{"category", "distracted"}}), "x", &printed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_NE(outcome->find("unable to open"), std::string::npos) << *outcome;
    EXPECT_TRUE(off_task_->load());
    EXPECT_NE(printed.find("        Saved → Some(\"" + (other.path() / ".tarnwick" / "tarnwick.db").string() + "\")\n"),
              std::string::npos)
        << printed;
}

TEST_F(AppendRecordTest, AfterAQuarantineDuringTheRunTheNextCaptureAndBucketAreStored) {
    store(verdict());
    ASSERT_EQ(rows(), 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(storage::db_health::repair_if_corrupted(db_file(), "capture_repo::insert"));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(std::filesystem::exists(db_file()));

    // The next capture lands in the fresh file...
    EXPECT_EQ(store(verdict()), std::nullopt);
    EXPECT_EQ(rows(), 1);
    // ... which has every table and write-ahead logging.
    auto db = storage::db_health::open_connection(db_file());
    storage::activity_repo::ActivityBucketRow bucket;
    bucket.bucket_start = "2027-01-15T08:00:00+00:00";
    bucket.tracked_seconds = 5;
    bucket.updated_at = bucket.bucket_start;
    EXPECT_TRUE(storage::activity_repo::upsert_bucket(db, bucket).ok());
    EXPECT_EQ(storage_test::scalar(db, "SELECT count(*) FROM activity_buckets_5m"), 1);
    EXPECT_EQ(storage_test::scalar(db, "SELECT count(*) FROM sqlite_master WHERE type='table'"), 8);
    auto mode = db.prepare("PRAGMA journal_mode;");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

}  // namespace
