// Reading stored captures for the dashboard and the tray: strict columns, a
// lenient timestamp, half-open text bounds, newest first, and a walk the
// visitor can stop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../storage/store_test_db.hpp"
#include "reporting/capture_rows.hpp"
#include "storage/capture_repo.hpp"
#include "support/test_support.hpp"

namespace {

using reporting::CaptureReadRow;
using reporting::Walk;
using storage::capture_repo::CaptureClassification;

CaptureClassification capture(std::string ts, std::string title = "chapter3.tex") {
    CaptureClassification c = storage_test::sample_capture(std::move(ts));
    c.window_title = std::move(title);
    return c;
}

void store(util::sqlite::Connection& db, const CaptureClassification& c) {
    ASSERT_TRUE(storage::capture_repo::insert(db, c).ok());
}

std::vector<std::string> titles(const std::vector<CaptureReadRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.window_title);
    return out;
}

TEST(ReadCaptureRows, ReadsEveryFieldAndConvertsTheTimeToTheLocalZone) {
    test::TimeZone tz("Europe/Berlin");
    auto db = storage_test::schema_db();
    store(db, capture("2025-06-02T08:00:00.250Z"));
    auto rows = reporting::read_capture_rows(db, "2025-06-02", "2025-06-03");
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    const CaptureReadRow& r = rows->front();
    EXPECT_EQ(util::time::to_rfc3339(r.timestamp, 3), "2025-06-02T10:00:00.250+02:00");
    EXPECT_EQ(r.goal, "Write the thesis");
    EXPECT_EQ(r.app, "Editor");
    EXPECT_EQ(r.window_title, "chapter3.tex");
    EXPECT_EQ(r.ocr_preview, "Results");
    EXPECT_EQ(r.screenshot_path, "/shots/a.jpg");
    EXPECT_EQ(r.relevance_score, 80);
    EXPECT_EQ(r.llm_category, "relevant");
    EXPECT_EQ(r.llm_reason, "writing");
    EXPECT_EQ(r.activity_label, "Thesis writing");
    EXPECT_EQ(r.human_signal, "typing");
    EXPECT_EQ(r.human_confidence, 90);
}

TEST(ReadCaptureRows, HalfOpenTextBoundsNewestFirst) {
    auto db = storage_test::schema_db();
    for (const char* ts : {"2025-06-02T09:59:59+02:00", "2025-06-02T10:00:00+02:00", "2025-06-02T10:30:00+02:00",
                           "2025-06-02T11:00:00+02:00", "2025-06-02T10:00:00.5+02:00"}) {
        store(db, capture(ts, ts));
    }
    auto rows = reporting::read_capture_rows(db, "2025-06-02T10:00:00+02:00", "2025-06-02T11:00:00+02:00");
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(titles(*rows), (std::vector<std::string>{"2025-06-02T10:30:00+02:00", "2025-06-02T10:00:00.5+02:00",
                                                        "2025-06-02T10:00:00+02:00"}));
}

TEST(ReadCaptureRows, AnUnreadableTimestampIsTheTimeOfReading) {
    test::TimeZone tz("UTC");
    test::FakeClock clock;
    auto db = storage_test::schema_db();
    store(db, capture("2025-06-02 garbage"));
    store(db, capture("2025-06-02T25:00:00+02:00"));
    store(db, capture("placeholder"));
    // Text that is not even valid UTF-8.
    db.exec("UPDATE capture_classifications SET timestamp = CAST(x'323032352d30362d3032ff' AS TEXT) "
            "WHERE timestamp = 'placeholder'");
    auto rows = reporting::read_capture_rows(db, "2025-06-02", "2025-06-03", clock);
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    for (const auto& r : *rows) EXPECT_EQ(r.timestamp, util::time::to_local(clock.now()));
}

// Each column but the timestamp fails the whole read on a NULL or a value of
// another type, with SQLite's column-type error.
TEST(ReadCaptureRows, EveryOtherColumnIsReadStrictly) {
    struct Case {
        const char* set;
        const char* error;
    };
    const Case cases[] = {
        {"goal = NULL", "Invalid column type Null at index: 1, name: goal"},
        {"app = 7", "Invalid column type Integer at index: 2, name: app"},
        {"window_title = 1.5", "Invalid column type Real at index: 3, name: window_title"},
        {"ocr_preview = x'00'", "Invalid column type Blob at index: 4, name: ocr_preview"},
        {"screenshot_path = NULL", "Invalid column type Null at index: 5, name: screenshot_path"},
        {"relevance_score = NULL", "Invalid column type Null at index: 6, name: relevance_score"},
        {"relevance_score = '80'", "Invalid column type Text at index: 6, name: relevance_score"},
        {"relevance_score = 80.5", "Invalid column type Real at index: 6, name: relevance_score"},
        {"llm_category = NULL", "Invalid column type Null at index: 7, name: llm_category"},
        {"llm_reason = 3", "Invalid column type Integer at index: 8, name: llm_reason"},
        {"activity_label = NULL", "Invalid column type Null at index: 9, name: activity_label"},
        {"human_signal = NULL", "Invalid column type Null at index: 10, name: human_signal"},
        {"human_confidence = NULL", "Invalid column type Null at index: 11, name: human_confidence"},
        {"human_confidence = 'high'", "Invalid column type Text at index: 11, name: human_confidence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        auto db = storage_test::schema_db();
        store(db, capture("2025-06-02T10:00:00+02:00"));
        storage_test::loosen(db, "capture_classifications");
        db.exec(std::string("UPDATE capture_classifications SET ") + c.set);
        auto rows = reporting::read_capture_rows(db, "2025-06-02", "2025-06-03");
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error(), c.error);
    }
}

TEST(ReadCaptureRows, TheVisitorStopsTheWalkAndLaterRowsAreNeverRead) {
    auto db = storage_test::schema_db();
    store(db, capture("2025-06-02T09:00:00+02:00", "oldest"));
    store(db, capture("2025-06-02T10:00:00+02:00", "middle"));
    store(db, capture("2025-06-02T11:00:00+02:00", "newest"));
    // A row the walk never reaches may hold anything.
    storage_test::loosen(db, "capture_classifications");
    db.exec("UPDATE capture_classifications SET goal = NULL WHERE window_title = 'oldest'");

    std::vector<std::string> seen;
    auto read = reporting::read_capture_rows(db, "2025-06-02", "2025-06-03", [&](CaptureReadRow&& row) {
        seen.push_back(row.window_title);
        return seen.size() == 2 ? Walk::Stop : Walk::Continue;
    });
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(seen, (std::vector<std::string>{"newest", "middle"}));

    seen.clear();
    read = reporting::read_capture_rows(db, "2025-06-02", "2025-06-03", [&](CaptureReadRow&& row) {
        seen.push_back(row.window_title);
        return Walk::Continue;
    });
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "Invalid column type Null at index: 1, name: goal");
    EXPECT_EQ(seen, (std::vector<std::string>{"newest", "middle"}));
}

TEST(ReadCaptureRows, ADatabaseErrorIsItsText) {
    auto db = util::sqlite::Connection::open(":memory:");
    auto rows = reporting::read_capture_rows(db, "a", "b");
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), "no such table: capture_classifications");
}

}  // namespace
