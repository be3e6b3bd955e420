#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_home.hpp"
#include "storage/db_init.hpp"
#include "storage/legacy_import.hpp"
#include "storage/schema.hpp"
#include "support/test_support.hpp"
#include "util/fs.hpp"
#include "util/sqlite.hpp"

namespace {

using storage::LegacyRow;
using storage_test::DataHomeTest;
using storage_test::scalar;

LegacyRow defaults() {
    LegacyRow r;
    r.llm_category = "unclear";
    r.human_signal = "unclear";
    r.llm_raw_json = "null";
    return r;
}

struct MappingCase {
    const char* name;
    const char* element;
    LegacyRow expected;
};

std::vector<MappingCase> mapping_cases() {
    std::vector<MappingCase> cases;
    {
        LegacyRow r;
        r.timestamp = "2024-02-01T09:30:00+01:00";
        r.goal = "Write thesis";
        r.app = "Editor";
        r.window_title = "chapter2.tex";
        r.ocr_preview = "Results";
        r.ocr_char_count = 1234;
        r.screenshot_path = "/shots/a.jpg";
        r.relevance_score = 88;
        r.llm_category = "relevant";
        r.llm_reason = "writing";
        r.llm_raw_json =
            R"({"activity_label":"Writing","category":"relevant","human_confidence":90,"human_signal":"human","reason":"writing","score":3})";
        r.pipeline_ms = 850;
        r.human_signal = "human";
        r.human_confidence = 90;
        r.activity_label = "Writing";
        cases.push_back({"every key",
                         R"({"timestamp":"2024-02-01T09:30:00+01:00","goal":"Write thesis","app":"Editor",
                             "window_title":"chapter2.tex","ocr_preview":"Results","ocr_char_count":1234,
                             "screenshot_path":"/shots/a.jpg","relevance_score":88,"pipeline_ms":850,"extra":true,
                             "llm":{"score":3,"reason":"writing","category":"relevant","human_signal":"human",
                                    "human_confidence":90,"activity_label":"Writing"}})",
                         r});
    }
    {
        LegacyRow r = defaults();
        r.relevance_score = 40;
        r.llm_raw_json = R"({"score":40})";
        cases.push_back({"a fraction is no score", R"({"relevance_score":72.5,"llm":{"score":40}})", r});
    }
    {
        LegacyRow r = defaults();
        r.relevance_score = 61;
        r.llm_raw_json = R"({"relevance_score":61,"score":12})";
        cases.push_back({"exponent skipped, llm score before llm.score",
                         R"({"relevance_score":1e2,"llm":{"relevance_score":61,"score":12}})", r});
    }
    {
        LegacyRow r = defaults();
        r.app = "Browser";
        cases.push_back({"no llm", R"({"app":"Browser"})", r});
    }
    {
        LegacyRow r = defaults();
        r.llm_category = "";
        r.llm_raw_json = R"({"category":""})";
        cases.push_back({"empty category kept", R"({"llm":{"category":""}})", r});
    }
    cases.push_back({"not an object", "5", defaults()});
    {
        LegacyRow r = defaults();
        r.relevance_score = 33;
        r.llm_raw_json = R"({"extra":[null,null],"relevance_score":null,"score":33})";
        cases.push_back({"numbers beyond a double are no integers",
                         R"({"relevance_score":1e400,"pipeline_ms":-1e400,"ocr_char_count":)"
                         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
                         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
                         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
                         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
                         R"(,"llm":{"relevance_score":1e999,"score":33,"extra":[1e400,-1e400]}})",
                         r});
    }
    {
        LegacyRow r = defaults();
        r.pipeline_ms = -5;
        cases.push_back({"mistyped and oversized keys",
                         R"({"timestamp":null,"app":7,"goal":["g"],"ocr_char_count":9223372036854775808,
                             "pipeline_ms":-5,"relevance_score":"80"})",
                         r});
    }
    {
        LegacyRow r = defaults();
        r.llm_raw_json = R"("plain")";
        cases.push_back({"llm not an object", R"({"llm":"plain"})", r});
    }
    {
        LegacyRow r = defaults();
        cases.push_back({"llm null", R"({"llm":null})", r});
    }
    {
        LegacyRow r = defaults();
        r.human_confidence = 0;
        r.llm_raw_json = R"({"category":7,"human_confidence":55.5,"human_signal":null})";
        cases.push_back({"mistyped verdict keys", R"({"llm":{"category":7,"human_signal":null,"human_confidence":55.5}})",
                         r});
    }
    return cases;
}

LegacyRow read_row(util::sqlite::Statement& st) {
    LegacyRow r;
    r.timestamp = st.text(0);
    r.goal = st.text(1);
    r.app = st.text(2);
    r.window_title = st.text(3);
    r.ocr_preview = st.text(4);
    r.ocr_char_count = st.int64(5);
    r.screenshot_path = st.text(6);
    r.relevance_score = st.int64(7);
    r.llm_category = st.text(8);
    r.llm_reason = st.text(9);
    r.llm_raw_json = st.text(10);
    r.pipeline_ms = st.int64(11);
    r.human_signal = st.text(12);
    r.human_confidence = st.int64(13);
    r.activity_label = st.text(14);
    return r;
}

void expect_rows_equal(const LegacyRow& a, const LegacyRow& b, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.goal, b.goal);
    EXPECT_EQ(a.app, b.app);
    EXPECT_EQ(a.window_title, b.window_title);
    EXPECT_EQ(a.ocr_preview, b.ocr_preview);
    EXPECT_EQ(a.ocr_char_count, b.ocr_char_count);
    EXPECT_EQ(a.screenshot_path, b.screenshot_path);
    EXPECT_EQ(a.relevance_score, b.relevance_score);
    EXPECT_EQ(a.llm_category, b.llm_category);
    EXPECT_EQ(a.llm_reason, b.llm_reason);
    EXPECT_EQ(a.llm_raw_json, b.llm_raw_json);
    EXPECT_EQ(a.pipeline_ms, b.pipeline_ms);
    EXPECT_EQ(a.human_signal, b.human_signal);
    EXPECT_EQ(a.human_confidence, b.human_confidence);
    EXPECT_EQ(a.activity_label, b.activity_label);
}

class LegacyImportTest : public DataHomeTest {
protected:
    util::sqlite::Connection fresh_db() {
        auto db = util::sqlite::Connection::open(":memory:");
        EXPECT_TRUE(storage::schema::create_all(db).ok());
        return db;
    }
    std::filesystem::path legacy_file() const { return home_ / "tarnwick_log.json"; }
};

TEST_F(LegacyImportTest, EveryElementBecomesOneRowByTheMappingRules) {
    auto cases = mapping_cases();
    std::string array = "[";
    for (std::size_t i = 0; i < cases.size(); ++i) array += (i ? "," : "") + std::string(cases[i].element);
    array += "]";
    test::write_text(legacy_file(), array);

    auto db = fresh_db();
    testing::internal::CaptureStdout();
    auto done = storage::migrate_legacy_json_if_needed(db);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(out, "[DB] Imported " + std::to_string(cases.size()) + " legacy records from \"" +
                       legacy_file().string() + "\"\n");
    EXPECT_EQ(test::read_text(legacy_file()), array);

    auto st = db.prepare(
        "SELECT timestamp, goal, app, window_title, ocr_preview, ocr_char_count, screenshot_path, relevance_score, "
        "llm_category, llm_reason, llm_raw_json, pipeline_ms, human_signal, human_confidence, activity_label "
        "FROM capture_classifications ORDER BY id");
    for (const auto& c : cases) {
        ASSERT_TRUE(st.step()) << c.name;
        expect_rows_equal(read_row(st), c.expected, c.name);
    }
    EXPECT_FALSE(st.step());
}

TEST_F(LegacyImportTest, UnusableFilesImportNothingSilently) {
    const std::vector<std::string> contents = {"{}", "[{\"app\":\"a\"}", "[] trailing", "[]", "\"text\"",
                                               std::string("[{\"app\":\"\xff\"}]"),
                                               std::string("\xEF\xBB\xBF[{\"app\":\"a\"}]"),
                                               std::string("[{\"app\":\"a\"}]\0[{\"app\":\"b\"}]", 27),
                                               "[{\"app\":\"a\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}]",
                                               "[" + std::string(100'000, '[') + std::string(100'000, ']') + "]"};
    for (const auto& text : contents) {
        SCOPED_TRACE(text);
        test::write_text(legacy_file(), text);
        auto db = fresh_db();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(storage::migrate_legacy_json_if_needed(db).ok());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 0);
    }
    std::filesystem::remove(legacy_file());
    auto db = fresh_db();
    EXPECT_TRUE(storage::migrate_legacy_json_if_needed(db).ok());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 0);
}

TEST_F(LegacyImportTest, AFifoInPlaceOfTheFileImportsNothingAtOnce) {
    test::make_fifo(legacy_file());
    auto db = fresh_db();
    util::Status done = util::make_error("not run");
    ASSERT_TRUE(test::finishes_beside_fifo(legacy_file(), [&] { done = storage::migrate_legacy_json_if_needed(db); }))
        << "the import waited on the FIFO";
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 0);
}

TEST_F(LegacyImportTest, TableWithRowsIsLeftAlone) {
    test::write_text(legacy_file(), R"([{"app":"old"}])");
    auto db = fresh_db();
    db.exec("INSERT INTO capture_classifications (timestamp, app) VALUES ('t', 'current')");
    ASSERT_TRUE(storage::migrate_legacy_json_if_needed(db).ok());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 1);
}

TEST_F(LegacyImportTest, FailingInsertRollsBackAndFailsStartupInitialisation) {
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    {
        auto db = util::sqlite::Connection::open(db_file(), false);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON capture_classifications WHEN NEW.app = 'second' "
                "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    }
    const std::string text = R"([{"app":"first"},{"app":"second"},{"app":"third"}])";
    test::write_text(legacy_file(), text);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    storage::initialize_database_at_startup();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DB] initialization failed: refused by trigger\n");

    auto db = util::sqlite::Connection::open(db_file(), false);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 0);
    EXPECT_EQ(test::read_text(legacy_file()), text);
}

TEST_F(LegacyImportTest, ImportRunsAgainInTheStartThatReplacedADamagedFile) {
    ASSERT_TRUE(util::fs::create_dirs(data_dir()).ok());
    test::write_text(db_file(), "garbage garbage garbage garbage garbage garbage garbage garbage garbage");
    test::write_text(legacy_file(), R"([{"app":"kept"}])");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(storage::ensure_db_initialized().ok());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    auto db = util::sqlite::Connection::open(db_file(), false);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications WHERE app = 'kept'"), 1);
}

}  // namespace

TEST_F(LegacyImportTest, ImportedRecordsDropTheStoredSummariesOfTheirDays) {
    test::TimeZone zone("UTC");
    auto db = fresh_db();
    db.exec("INSERT INTO daily_performance_summary (day, tracked_seconds, updated_at) VALUES "
            "('2024-02-01', 100, '2024-02-02T00:00:00+00:00'), ('2024-02-05', 100, '2024-02-06T00:00:00+00:00');"
            "INSERT INTO weekly_performance_summary (week_end_day, week_start_day, updated_at) VALUES "
            "('2024-02-04', '2024-01-29', ''), ('2024-01-31', '2024-01-25', '');"
            "INSERT INTO monthly_performance_summary (range_end_day, range_start_day, updated_at) VALUES "
            "('2024-03-01', '2024-02-01', ''), ('2024-03-02', '2024-02-02', '');");
    test::write_text(legacy_file(), R"([{"timestamp":"2024-02-01T09:30:00+00:00","app":"Editor"},{"app":"no time"}])");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(storage::migrate_legacy_json_if_needed(db).ok());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM capture_classifications"), 2);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM daily_performance_summary WHERE day = '2024-02-05'"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM daily_performance_summary"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM weekly_performance_summary WHERE week_end_day = '2024-01-31'"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM weekly_performance_summary"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM monthly_performance_summary WHERE range_end_day = '2024-03-02'"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM monthly_performance_summary"), 1);
}
