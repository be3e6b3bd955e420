#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/activity_repo.hpp"
#include "store_test_db.hpp"
#include "util/json.hpp"

namespace {

using namespace storage::activity_repo;

ActivityBucketRow bucket(std::string start, std::int64_t n) {
    return ActivityBucketRow{
        .bucket_start = std::move(start),
        .tracked_seconds = n,
        .active_seconds = n - 1,
        .keyboard_count = n * 2,
        .mouse_count = n * 3,
        .mouse_total_distance = n * 10.5,
        .keyboard_series_json = "[{\"ts\":\"k\",\"key\":\"*\",\"delta_ms\":" + std::to_string(n) + "}]",
        .mouse_series_json = "[]",
        .bot_risk_score = n / 100.0,
        .updated_at = "2025-06-02T10:0" + std::to_string(n % 10) + ":00+02:00",
    };
}

std::vector<std::string> keys(const std::vector<ActivityBucketRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.bucket_start);
    return out;
}

TEST(ActivityRepo, SecondUpsertReplacesEveryColumn) {
    auto db = storage_test::schema_db();
    ASSERT_TRUE(upsert_bucket(db, bucket("2025-06-02T10:00:00+02:00", 9)).ok());
    auto second = bucket("2025-06-02T10:00:00+02:00", 4);  // smaller counts than before
    second.mouse_series_json = R"([{"ts":"t","x":1.0,"y":2.0,"dx":0.5,"dy":0.5,"distance":0.7}])";
    ASSERT_TRUE(upsert_bucket(db, second).ok());
    auto rows = range_query(db, "2025-06-02", "2025-06-03");
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front(), second);
}

TEST(ActivityRepo, GetBucketReadsOneRow) {
    auto db = storage_test::schema_db();
    ASSERT_TRUE(upsert_bucket(db, bucket("2025-06-02T10:00:00+02:00", 7)).ok());
    auto found = get_bucket(db, "2025-06-02T10:00:00+02:00");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, bucket("2025-06-02T10:00:00+02:00", 7));
    auto missing = get_bucket(db, "2025-06-02T10:05:00+02:00");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, std::nullopt);
}

TEST(ActivityRepo, LatestUpdateComparesInstantsNotTexts) {
    auto db = storage_test::schema_db();
    auto none = latest_update(db);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::nullopt);
    const std::pair<const char*, const char*> rows[] = {
        {"2025-10-26T02:55:00+02:00", "2025-10-26T02:59:59.900000+02:00"},  // 00:59:59.9 UTC
        {"2025-10-26T02:00:00+01:00", "2025-10-26T02:05:00.000000+01:00"},  // 01:05 UTC: the latest
        {"2025-10-25T09:00:00+02:00", "2025-10-25T09:00:00+02:00"},
        {"2025-10-20T09:00:00+02:00", "junk"},
    };
    for (const auto& [key, updated] : rows) {
        auto row = bucket(key, 3);
        row.updated_at = updated;
        ASSERT_TRUE(upsert_bucket(db, row).ok());
    }
    auto latest = latest_update(db);
    ASSERT_TRUE(latest.ok()) << latest.error();
    EXPECT_EQ(*latest, "2025-10-26T02:05:00.000000+01:00");
}

TEST(ActivityRepo, RangeIsHalfOpenAndAscending) {
    auto db = storage_test::schema_db();
    for (const char* start : {"2025-06-02T10:10:00+02:00", "2025-06-02T10:00:00+02:00", "2025-06-02T10:05:00+02:00"}) {
        ASSERT_TRUE(upsert_bucket(db, bucket(start, 5)).ok());
    }
    struct Case {
        const char* start;
        const char* end;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"2025-06-02T10:00:00+02:00", "2025-06-02T10:10:00+02:00",
         {"2025-06-02T10:00:00+02:00", "2025-06-02T10:05:00+02:00"}},
        {"2025-06-02T10:05:00+02:00", "2025-06-02T10:15:00+02:00",
         {"2025-06-02T10:05:00+02:00", "2025-06-02T10:10:00+02:00"}},
        {"2025-06-02T10:05:00+02:00", "2025-06-02T10:05:00+02:00", {}},
        {"2025-06-02T10:00:00+02:00", "2025-06-02T10:00:00+02:01", {"2025-06-02T10:00:00+02:00"}},  // text order
        {"2025-06-02T10:10:00+02:00", "2025-06-02T10:00:00+02:00", {}},
    };
    for (const auto& c : cases) {
        auto rows = range_query(db, c.start, c.end);
        ASSERT_TRUE(rows.ok()) << rows.error();
        EXPECT_EQ(keys(*rows), c.expected) << c.start << " .. " << c.end;
    }
}

TEST(ActivityRepo, FiguresAreTheRangesRowsWithoutTheirSeries) {
    auto db = storage_test::schema_db();
    for (std::int64_t n : {4, 7, 9}) {
        ASSERT_TRUE(upsert_bucket(db, bucket("2025-06-02T10:0" + std::to_string(n) + ":00+02:00", n)).ok());
    }
    ASSERT_TRUE(upsert_bucket(db, bucket("2025-06-03T10:00:00+02:00", 5)).ok());
    auto whole = range_query(db, "2025-06-02", "2025-06-03");
    auto figures = range_figures(db, "2025-06-02", "2025-06-03");
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_TRUE(figures.ok()) << figures.error();
    ASSERT_EQ(whole->size(), 3u);
    std::vector<ActivityBucketRow> expected;
    for (const auto& row : *whole) {
        ActivityBucketRow lean;
        lean.bucket_start = row.bucket_start;
        lean.tracked_seconds = row.tracked_seconds;
        lean.active_seconds = row.active_seconds;
        lean.keyboard_count = row.keyboard_count;
        lean.mouse_count = row.mouse_count;
        lean.bot_risk_score = row.bot_risk_score;
        expected.push_back(lean);
    }
    EXPECT_EQ(*figures, expected);
}

TEST(ActivityRepo, NonFiniteFiguresAreStoredAsZeroAndLaterWritesStillWork) {
    auto db = storage_test::schema_db();
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double v : bad) {
        auto row = bucket("2025-06-02T10:00:00+02:00", 3);
        row.mouse_total_distance = v;
        row.bot_risk_score = v;
        auto stored = upsert_bucket(db, row);
        ASSERT_TRUE(stored.ok()) << stored.error();
        auto rows = range_query(db, "2025-06-02", "2025-06-03");
        ASSERT_TRUE(rows.ok()) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().mouse_total_distance, 0.0);
        EXPECT_EQ(rows->front().bot_risk_score, 0.0);
    }
    auto good = bucket("2025-06-02T10:00:00+02:00", 6);
    ASSERT_TRUE(upsert_bucket(db, good).ok());
    EXPECT_EQ(range_query(db, "2025-06-02", "2025-06-03")->front(), good);
}

TEST(ActivityRepo, IntegerInRealColumnReadsAsFloat) {
    auto db = storage_test::schema_db();
    ASSERT_TRUE(upsert_bucket(db, bucket("2025-06-02T10:00:00+02:00", 2)).ok());
    storage_test::loosen(db, "activity_buckets_5m");
    db.exec("UPDATE activity_buckets_5m SET mouse_total_distance = 7, bot_risk_score = 1");
    auto rows = range_query(db, "2025-06-02", "2025-06-03");
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->front().mouse_total_distance, 7.0);
    EXPECT_EQ(rows->front().bot_risk_score, 1.0);
}

TEST(ActivitySeries, EmptySeriesAreEmptyArrays) {
    EXPECT_EQ(series_json(std::vector<KeyboardEventSample>{}), "[]");
    EXPECT_EQ(series_json(std::vector<MouseEventSample>{}), "[]");
}

TEST(ActivitySeries, KeysInOrderShortestFloatsAndNullForNonFinite) {
    std::vector<MouseEventSample> mouse = {
        {"2025-06-02T10:00:01.200+02:00", 100, 200.5, 0.1, -3, 3.0016662039607267},
        {"2025-06-02T10:00:01.400+02:00", 1e21, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()},
        {"t", 0, 0, 0, 0, std::numeric_limits<double>::infinity()},
    };
    std::string json = series_json(mouse);
    EXPECT_EQ(json,
              "[{\"ts\":\"2025-06-02T10:00:01.200+02:00\",\"x\":100.0,\"y\":200.5,\"dx\":0.1,\"dy\":-3.0,"
              "\"distance\":3.0016662039607267},"
              "{\"ts\":\"2025-06-02T10:00:01.400+02:00\",\"x\":1e21,\"y\":0.0,\"dx\":0.0,\"dy\":0.0,\"distance\":null},"
              "{\"ts\":\"t\",\"x\":0.0,\"y\":0.0,\"dx\":0.0,\"dy\":0.0,\"distance\":null}]");
    auto parsed = util::json::parse(json);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ((*parsed)[0]["distance"].get<double>(), 3.0016662039607267);
}

TEST(ActivitySeries, KeyboardTextsAreEscaped) {
    std::vector<KeyboardEventSample> keys_in = {{"2025-06-02T10:00:01+02:00", "*", 0},
                                                {"2025-06-02T10:00:02+02:00", "\"\\\n\xC3\xA9", -1250}};
    std::string json = series_json(keys_in);
    EXPECT_EQ(json,
              "[{\"ts\":\"2025-06-02T10:00:01+02:00\",\"key\":\"*\",\"delta_ms\":0},"
              "{\"ts\":\"2025-06-02T10:00:02+02:00\",\"key\":\"\\\"\\\\\\n\xC3\xA9\",\"delta_ms\":-1250}]");
    auto parsed = util::json::parse(json);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ((*parsed)[1]["key"].get<std::string>(), "\"\\\n\xC3\xA9");
}

}  // namespace
