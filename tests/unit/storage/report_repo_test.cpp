#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/report_repo.hpp"
#include "store_test_db.hpp"

namespace {

using namespace storage::report_repo;

NewReport report(std::string type, std::string start, std::string end, std::string text) {
    return NewReport{std::move(type), std::move(start), std::move(end), "Ship it", std::move(text),
                     "[{\"name\":\"Code\"}]", 3600, 5400, "model-x", "2025-06-02T20:00:00+02:00"};
}

std::vector<std::string> keys(const std::vector<ReportRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.report_type + " " + r.period_start);
    return out;
}

TEST(ReportRepo, StoringTheSameTypeAndDayAgainOverwritesInPlaceAndUnshares) {
    auto db = storage_test::schema_db();
    auto first = upsert(db, report("daily", "2025-06-02", "2025-06-02", "first"));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(set_share(db, *first, "s1", "https://share.example/r/s1", "2025-06-02T21:00:00+02:00").ok());
    auto shared = get_by_id(db, *first);
    ASSERT_TRUE(shared.ok() && shared->has_value());
    EXPECT_EQ((*shared)->share_url, "https://share.example/r/s1");

    auto newer = report("daily", "2025-06-02", "2025-06-03", "second");
    newer.focus_seconds = 10;
    newer.created_at = "2025-06-03T08:00:00+02:00";
    auto second = upsert(db, newer);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, *first);
    auto rows = list_all(db);
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front(), (ReportRow{*first, "daily", "2025-06-02", "2025-06-03", "Ship it", "second",
                                        "[{\"name\":\"Code\"}]", 10, 5400, "model-x", "2025-06-03T08:00:00+02:00",
                                        std::nullopt, std::nullopt, std::nullopt}));

    auto weekly = upsert(db, report("weekly", "2025-06-02", "2025-06-08", "week"));
    ASSERT_TRUE(weekly.ok());
    EXPECT_NE(*weekly, *first);
    EXPECT_EQ(storage_test::count_rows(db, "SELECT COUNT(*) FROM reports"), 2);
}

TEST(ReportRepo, ListingOrderAndDailyRangesWithBothEndsIncluded) {
    auto db = storage_test::schema_db();
    for (auto r : {report("weekly", "2025-06-02", "2025-06-08", "w"), report("daily", "2025-06-01", "2025-06-01", ""),
                   report("daily", "2025-06-02", "2025-06-02", ""), report("daily", "2025-06-08", "2025-06-08", ""),
                   report("daily", "2025-06-09", "2025-06-09", ""), report("daily", "2025-06-05", "2025-06-05", ""),
                   report("weekly", "2025-05-26", "2025-06-01", "w")}) {
        ASSERT_TRUE(upsert(db, r).ok());
    }
    auto all = list_all(db);
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(keys(*all), (std::vector<std::string>{"daily 2025-06-09", "daily 2025-06-08", "daily 2025-06-05",
                                                    "daily 2025-06-02", "weekly 2025-06-02", "daily 2025-06-01",
                                                    "weekly 2025-05-26"}));
    struct Case {
        const char* start;
        const char* end;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"2025-06-02", "2025-06-08", {"daily 2025-06-02", "daily 2025-06-05", "daily 2025-06-08"}},
        {"2025-06-09", "2025-06-09", {"daily 2025-06-09"}},
        {"2025-06-03", "2025-06-04", {}},
        {"2025-06-08", "2025-06-02", {}},
    };
    for (const auto& c : cases) {
        auto rows = daily_reports_in_range(db, c.start, c.end);
        ASSERT_TRUE(rows.ok()) << rows.error();
        EXPECT_EQ(keys(*rows), c.expected) << c.start << " .. " << c.end;
    }
}

TEST(ReportRepo, MissingIdsAreNoneAndSharingThemChangesNothing) {
    auto db = storage_test::schema_db();
    auto id = upsert(db, report("daily", "2025-06-02", "2025-06-02", "x"));
    ASSERT_TRUE(id.ok());
    auto missing = get_by_id(db, *id + 100);
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());
    ASSERT_TRUE(set_share(db, *id + 100, "s", "u", "t").ok());
    EXPECT_EQ(storage_test::count_rows(db, "SELECT COUNT(*) FROM reports WHERE share_id IS NOT NULL"), 0);
    ASSERT_TRUE(set_share(db, *id, "s", "u", "t").ok());
    auto found = get_by_id(db, *id);
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->share_id, "s");
    EXPECT_EQ((*found)->share_url, "u");
    EXPECT_EQ((*found)->shared_at, "t");
}

TEST(ReportRepo, DatabaseErrorsComeBackAsSQLiteText) {
    auto db = util::sqlite::Connection::open(":memory:");
    auto stored = upsert(db, report("daily", "2025-06-02", "2025-06-02", "x"));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), "no such table: reports");
    EXPECT_EQ(list_all(db).error(), "no such table: reports");
    EXPECT_EQ(get_by_id(db, 1).error(), "no such table: reports");
    EXPECT_EQ(set_share(db, 1, "a", "b", "c").error(), "no such table: reports");
}

}  // namespace
