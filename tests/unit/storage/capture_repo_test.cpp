#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/capture_repo.hpp"
#include "store_test_db.hpp"
#include "support/test_support.hpp"

namespace {

using namespace storage::capture_repo;

CaptureClassification capture(std::string ts, std::string category = "relevant", std::int64_t score = 80) {
    return storage_test::sample_capture(std::move(ts), std::move(category), score);
}

std::vector<std::string> times(const std::vector<CaptureVerdict>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(util::time::to_rfc3339(r.time));
    return out;
}

TEST(CaptureRepo, InsertBindsEveryFieldToItsColumn) {
    auto db = storage_test::schema_db();
    ASSERT_TRUE(insert(db, capture("2025-06-02T10:00:00+02:00")).ok());
    auto st = db.prepare(
        "SELECT timestamp, goal, app, window_title, ocr_preview, ocr_char_count, screenshot_path, relevance_score, "
        "llm_category, llm_reason, llm_raw_json, pipeline_ms, human_signal, human_confidence, activity_label "
        "FROM capture_classifications");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "2025-06-02T10:00:00+02:00");
    EXPECT_EQ(st.text(1), "Write the thesis");
    EXPECT_EQ(st.text(2), "Editor");
    EXPECT_EQ(st.text(3), "chapter3.tex");
    EXPECT_EQ(st.text(4), "Results");
    EXPECT_EQ(st.int64(5), 7);
    EXPECT_EQ(st.text(6), "/shots/a.jpg");
    EXPECT_EQ(st.int64(7), 80);
    EXPECT_EQ(st.text(8), "relevant");
    EXPECT_EQ(st.text(9), "writing");
    EXPECT_EQ(st.text(10), "{}");
    EXPECT_EQ(st.int64(11), 1200);
    EXPECT_EQ(st.text(12), "typing");
    EXPECT_EQ(st.int64(13), 90);
    EXPECT_EQ(st.text(14), "Thesis writing");
}

TEST(CaptureRepo, EmptyCaptureIsStoredAsEmptyTextsAndZerosAndEveryInsertAddsARow) {
    auto db = storage_test::schema_db();
    CaptureClassification empty;
    ASSERT_TRUE(insert(db, empty).ok());
    ASSERT_TRUE(insert(db, empty).ok());
    EXPECT_EQ(storage_test::count_rows(db, "SELECT COUNT(*) FROM capture_classifications"), 2);
    EXPECT_EQ(storage_test::count_rows(db,
                                       "SELECT COUNT(*) FROM capture_classifications WHERE goal = '' AND app = '' "
                                       "AND window_title = '' AND ocr_preview = '' AND ocr_char_count = 0 "
                                       "AND screenshot_path = '' AND relevance_score = 0 AND llm_category = '' "
                                       "AND llm_reason = '' AND llm_raw_json = '' AND pipeline_ms = 0 "
                                       "AND human_signal = '' AND human_confidence = 0 AND activity_label = ''"),
              2);
}

TEST(CaptureRepo, RangesAreHalfOpenAscendingTextRanges) {
    test::TimeZone tz("Europe/Berlin");
    auto db = storage_test::schema_db();
    for (const char* ts : {"2025-06-02T10:00:00+02:00", "2025-06-02T09:00:00+02:00", "2025-06-02T11:00:00+02:00",
                           "2025-06-02T10:30:00.500+02:00"}) {
        ASSERT_TRUE(insert(db, capture(ts)).ok());
    }
    struct Case {
        const char* start;
        const char* end;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"2025-06-02T10:00:00+02:00", "2025-06-02T11:00:00+02:00",
         {"2025-06-02T10:00:00+02:00", "2025-06-02T10:30:00+02:00"}},
        {"2025-06-02T00:00:00+02:00", "2025-06-03T00:00:00+02:00",
         {"2025-06-02T09:00:00+02:00", "2025-06-02T10:00:00+02:00", "2025-06-02T10:30:00+02:00",
          "2025-06-02T11:00:00+02:00"}},
        {"2025-06-02T11:00:00+02:00", "2025-06-02T11:00:00+02:00", {}},
    };
    for (const auto& c : cases) {
        auto verdicts = range_classifications(db, c.start, c.end);
        ASSERT_TRUE(verdicts.ok()) << verdicts.error();
        EXPECT_EQ(times(*verdicts), c.expected) << c.start;
        auto samples = range_activity_samples(db, c.start, c.end);
        ASSERT_TRUE(samples.ok()) << samples.error();
        EXPECT_EQ(samples->size(), c.expected.size()) << c.start;
    }
}

TEST(CaptureRepo, VerdictTimesAreLocalAndUnparsableOnesBecomeNow) {
    test::TimeZone tz("Europe/Berlin");
    test::FakeClock clock;
    auto db = storage_test::schema_db();
    ASSERT_TRUE(insert(db, capture("2025-06-02T08:00:00+00:00", "not_relevant", 20)).ok());
    ASSERT_TRUE(insert(db, capture("2025-06-02T09:00:00", "unclear", 0)).ok());  // no offset
    ASSERT_TRUE(insert(db, capture("2025-06-02T09:30:00+02:00", "relevant", 95)).ok());
    auto verdicts = range_classifications(db, "2025-06-02", "2025-06-03", clock);
    ASSERT_TRUE(verdicts.ok()) << verdicts.error();
    ASSERT_EQ(verdicts->size(), 3u);
    EXPECT_EQ(util::time::to_rfc3339((*verdicts)[0].time), "2025-06-02T10:00:00+02:00");
    EXPECT_EQ((*verdicts)[0].llm_category, "not_relevant");
    EXPECT_EQ((*verdicts)[0].relevance_score, 20);
    EXPECT_EQ((*verdicts)[1].time, util::time::to_local(clock.now()));
    EXPECT_EQ((*verdicts)[1].llm_category, "unclear");
    EXPECT_EQ((*verdicts)[2].relevance_score, 95);

    // Text that is not even valid UTF-8 does not parse either.
    db.exec("UPDATE capture_classifications SET timestamp = CAST(x'323032352d30362d3032ff' AS TEXT) "
            "WHERE llm_category = 'unclear'");
    verdicts = range_classifications(db, "2025-06-02", "2025-06-03", clock);
    ASSERT_TRUE(verdicts.ok()) << verdicts.error();
    EXPECT_EQ((*verdicts)[2].time, util::time::to_local(clock.now()));
}

TEST(CaptureRepo, NullVerdictFailsTheVerdictReadButNotTheSampleRead) {
    for (const char* column : {"llm_category", "relevance_score"}) {
        auto db = storage_test::schema_db();
        ASSERT_TRUE(insert(db, capture("2025-06-02T10:00:00+02:00")).ok());
        db.exec(std::string("UPDATE capture_classifications SET app = NULL, goal = NULL, ") + column + " = NULL");
        auto verdicts = range_classifications(db, "2025-06-02", "2025-06-03");
        ASSERT_FALSE(verdicts.ok()) << column;
        EXPECT_NE(verdicts.error().find("Invalid column type Null"), std::string::npos) << verdicts.error();
        auto samples = range_activity_samples(db, "2025-06-02", "2025-06-03");
        ASSERT_TRUE(samples.ok()) << samples.error();
        ASSERT_EQ(samples->size(), 1u);
        const auto& s = samples->front();
        EXPECT_EQ(s.app, "");
        EXPECT_EQ(s.goal, "");
        EXPECT_EQ(s.activity_label, "Thesis writing");
        EXPECT_EQ(s.llm_category, column == std::string("llm_category") ? "" : "relevant");
        EXPECT_EQ(s.relevance_score, column == std::string("relevance_score") ? 0 : 80);
    }
}

TEST(CaptureRepo, TheRangeDigestEqualsWhatWasReadPlusTheNewRowsOnlyWhileNothingElseChanged) {
    const std::string start = "2025-06-02", end = "2025-06-03";
    struct Case {
        const char* what;
        const char* sql;
        bool unchanged;  // what was read before plus the new rows is still the range
    };
    const Case cases[] = {
        {"nothing", "SELECT 1", true},
        {"a capture added", "INSERT INTO capture_classifications (timestamp, llm_category, relevance_score) "
                            "VALUES ('2025-06-02T12:00:00+02:00', 'relevant', 80)", true},
        {"a capture of another day changed", "UPDATE capture_classifications SET llm_category = 'x' WHERE id = 4",
         true},
        {"a category changed", "UPDATE capture_classifications SET llm_category = 'distracted' WHERE id = 1", false},
        {"a score changed", "UPDATE capture_classifications SET relevance_score = 81 WHERE id = 1", false},
        {"a time's text changed", "UPDATE capture_classifications SET timestamp = '2025-06-02T08:00:00Z' WHERE id = 1",
         false},
        {"two captures swapped their categories",
         "UPDATE capture_classifications SET llm_category = CASE id WHEN 1 THEN 'not_relevant' ELSE 'relevant' END "
         "WHERE id IN (1, 2)",
         false},
        {"a capture moved to a higher id", "UPDATE capture_classifications SET id = 9 WHERE id = 1", false},
        {"a capture replaced under its id",
         "DELETE FROM capture_classifications WHERE id = 2; INSERT INTO capture_classifications (id, timestamp, "
         "llm_category, relevance_score) VALUES (2, '2025-06-02T10:30:00+02:00', 'relevant', 80)",
         false},
        {"a category of the same bytes but stored as a blob",
         "UPDATE capture_classifications SET llm_category = CAST(llm_category AS BLOB) WHERE id = 1", false},
        {"a score stored as a real", "UPDATE capture_classifications SET relevance_score = 80.5 WHERE id = 1", false},
        {"a category set to NULL", "UPDATE capture_classifications SET llm_category = NULL WHERE id = 3", false},
    };
    for (const auto& c : cases) {
        auto db = storage_test::schema_db();
        ASSERT_TRUE(insert(db, capture("2025-06-02T10:00:00+02:00", "relevant", 80)).ok());
        ASSERT_TRUE(insert(db, capture("2025-06-02T10:30:00+02:00", "not_relevant", 10)).ok());
        ASSERT_TRUE(insert(db, capture("2025-06-02T11:00:00+02:00", "relevant", 80)).ok());
        ASSERT_TRUE(insert(db, capture("2025-06-03T09:00:00+02:00", "relevant", 80)).ok());
        const auto first = classifications_after(db, 0, start, end);
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_EQ(first->verdicts.size(), 3u);
        EXPECT_EQ(first->digest.count, 3u);
        EXPECT_EQ(first->digest, first->range_digest);
        EXPECT_EQ(first->last_id, 4);

        db.exec(c.sql);
        const auto next = classifications_after(db, first->last_id, start, end);
        ASSERT_TRUE(next.ok()) << c.what << ": " << next.error();
        EXPECT_EQ(next->digest.count, next->verdicts.size()) << c.what;
        auto held = first->digest;
        held += next->digest;
        EXPECT_EQ(held == next->range_digest, c.unchanged) << c.what;
    }
}

}  // namespace
