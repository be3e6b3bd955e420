#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>
#include <vector>

#include "reporting/activity_series.hpp"
#include "reporting_test_support.hpp"
#include "support/test_support.hpp"

namespace t = util::time;
using namespace std::chrono;
using reporting::activity_series::build_activity_time_series;
using reporting::activity_series::CaptureSample;
using reporting::dto::TimeSeriesBucket;
using reporting_test::activity;
using reporting_test::capture;
using reporting_test::zoned;
using storage::activity_repo::ActivityBucketRow;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::vector<TimeSeriesBucket> series(const std::string& start, const std::string& end, std::uint64_t secs,
                                     const std::vector<CaptureSample>& captures = {},
                                     const std::vector<ActivityBucketRow>& buckets = {},
                                     const std::string& now = "2000-01-01T00:00:00+00:00", std::int64_t shift = 0) {
    return build_activity_time_series(zoned(start), zoned(end), secs, zoned(now), shift, captures, buckets);
}

std::vector<std::string> hour_labels(const std::vector<TimeSeriesBucket>& s) {
    std::vector<std::string> out;
    for (const auto& b : s) out.push_back(b.hour_label);
    return out;
}

std::vector<std::string> labels(const std::vector<TimeSeriesBucket>& s) {
    std::vector<std::string> out;
    for (const auto& b : s) out.push_back(b.label);
    return out;
}

}  // namespace

TEST(ActivitySeries, BucketCountAndEmptyRanges) {
    test::TimeZone zone("UTC");
    struct Case {
        const char* start;
        const char* end;
        std::uint64_t secs;
        std::size_t count;
    };
    const Case cases[] = {
        {"2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00", 0, 0},
        {"2026-03-14T00:00:00+00:00", "2026-03-13T00:00:00+00:00", 300, 0},
        {"2026-03-14T00:00:00+00:00", "2026-03-14T00:04:59.999+00:00", 300, 0},
        {"2026-03-14T00:00:00+00:00", "2026-03-14T00:05:00+00:00", 300, 1},
        {"2026-03-14T00:00:00+00:00", "2026-03-14T00:14:59+00:00", 300, 2},  // the remainder is dropped
        {"2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00", 300, 288},
        {"2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00", 3600, 24},
        {"2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00", 86401, 0},
        {"2026-03-14T00:00:00+00:00", "2026-03-21T00:00:00+00:00", 86400, 7},
        {"2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00", kMax, 0},
    };
    for (const auto& c : cases) {
        auto s = series(c.start, c.end, c.secs);
        ASSERT_EQ(s.size(), c.count) << c.start << " " << c.end << " " << c.secs;
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].bucket_index, i);
            EXPECT_EQ(s[i].bucket_secs, c.secs);
        }
    }
}

TEST(ActivitySeries, LabelsAndHourTicksByBucketLength) {
    test::EnvVar lc("LC_ALL", "de_DE.UTF-8");
    std::setlocale(LC_ALL, "");
    test::TimeZone zone("UTC");
    const std::string day = "2026-03-14T00:00:00+00:00", next = "2026-03-15T00:00:00+00:00";

    auto five = series(day, next, 300);
    ASSERT_EQ(five.size(), 288u);
    for (std::size_t i = 0; i < five.size(); ++i) {
        if (i % 12 == 0) {
            const unsigned h = static_cast<unsigned>(i / 12);
            const std::string want = std::to_string(h % 12 == 0 ? 12 : h % 12) + (h < 12 ? "am" : "pm");
            EXPECT_EQ(five[i].hour_label, want) << i;
        } else {
            EXPECT_EQ(five[i].hour_label, "") << i;
        }
    }
    EXPECT_EQ(five[0].label, "03-14 00:00");
    EXPECT_EQ(five[157].label, "03-14 13:05");
    EXPECT_EQ(five[156].hour_label, "1pm");

    auto hours = series(day, next, 3600);
    std::vector<std::string> want;
    for (const char* half : {"am", "pm"}) {
        for (int h = 0; h < 12; ++h) want.push_back(std::to_string(h == 0 ? 12 : h) + half);
    }
    EXPECT_EQ(hour_labels(hours), want);

    // A start off the full minute: 300-s ticks look at the minute only,
    // 3,600-s ticks at the minute and the second.
    auto five_off = series("2026-03-14T09:00:30+00:00", "2026-03-14T10:10:30+00:00", 300);
    EXPECT_EQ(five_off[0].hour_label, "9am");
    EXPECT_EQ(five_off[12].hour_label, "10am");
    EXPECT_EQ(five_off[0].label, "03-14 09:00");
    auto hour_off = series("2026-03-14T09:00:30+00:00", "2026-03-14T12:00:30+00:00", 3600);
    EXPECT_EQ(hour_labels(hour_off), (std::vector<std::string>{"", "", ""}));

    auto quarter = series(day, next, 900);
    EXPECT_EQ(quarter[4].label, "03-14 01:00");
    EXPECT_EQ(quarter[4].hour_label, "");

    auto week = series("2026-03-16T00:00:00+00:00", "2026-03-23T00:00:00+00:00", 86400);
    EXPECT_EQ(hour_labels(week), (std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
    EXPECT_EQ(week[0].label, "2026-03-16");
    auto eight = series("2026-03-01T00:00:00+00:00", "2026-03-09T00:00:00+00:00", 86400);
    EXPECT_EQ(hour_labels(eight), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    auto two_days = series("2026-03-01T00:00:00+00:00", "2026-03-09T00:00:00+00:00", 172800);
    EXPECT_EQ(labels(two_days), (std::vector<std::string>{"2026-03-01", "2026-03-03", "2026-03-05", "2026-03-07"}));
    EXPECT_EQ(hour_labels(two_days), (std::vector<std::string>{"", "", "", ""}));
    std::setlocale(LC_ALL, "C");
}

TEST(ActivitySeries, EachLabelTakesTheOffsetOfItsBucket) {
    test::TimeZone zone("Europe/Berlin");
    auto autumn = series("2026-10-25T00:00:00+02:00", "2026-10-25T23:00:00+01:00", 3600);
    ASSERT_EQ(autumn.size(), 24u);
    EXPECT_EQ(labels(autumn)[2], "10-25 02:00");
    EXPECT_EQ(labels(autumn)[3], "10-25 02:00");
    EXPECT_EQ(labels(autumn)[23], "10-25 22:00");
    EXPECT_EQ(hour_labels(autumn)[2], "2am");
    EXPECT_EQ(hour_labels(autumn)[3], "2am");
    auto spring = series("2026-03-29T00:00:00+01:00", "2026-03-30T01:00:00+02:00", 3600);
    ASSERT_EQ(spring.size(), 24u);
    EXPECT_EQ(labels(spring)[1], "03-29 01:00");
    EXPECT_EQ(labels(spring)[2], "03-29 03:00");
    EXPECT_EQ(labels(spring)[23], "03-30 00:00");
    EXPECT_EQ(hour_labels(spring)[23], "12am");
}

TEST(ActivitySeries, PlacesInstantsByWholeSecondsFromTheStart) {
    test::TimeZone zone("UTC");
    const std::string start = "2026-03-14T10:00:00+00:00", end = "2026-03-14T11:00:00+00:00";
    const std::vector<CaptureSample> captures = {
        capture("2026-03-14T09:59:59.6+00:00", "relevant"),     // 0.4 s early: bucket 0
        capture("2026-03-14T09:59:59+00:00", "not_relevant"),   // a whole second early: skipped
        capture("2026-03-14T10:59:59.999+00:00", "relevant"),   // the last bucket
        capture("2026-03-14T11:00:00+00:00", "not_relevant"),   // start + n x length: skipped
        capture("2026-03-14T10:15:00+00:00", "distracted"),     // bucket 1, any order
        capture("2026-03-14T10:29:59+00:00", "relevant"),
        capture("2026-03-14T10:20:00+00:00", "unclear", 49),
    };
    auto s = series(start, end, 900, captures);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_DOUBLE_EQ(s[0].green_ratio, 1.0);
    EXPECT_DOUBLE_EQ(s[0].red_ratio, 0.0);
    EXPECT_DOUBLE_EQ(s[1].red_ratio, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(s[1].green_ratio, 1.0 - 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(s[2].green_ratio, 1.0);  // no captures
    EXPECT_DOUBLE_EQ(s[2].red_ratio, 0.0);
    EXPECT_DOUBLE_EQ(s[3].red_ratio, 0.0);

    // 1 of 3 unrelated.
    auto third = series(start, end, 3600,
                        {capture("2026-03-14T10:01:00+00:00", "relevant", 10),
                         capture("2026-03-14T10:02:00+00:00", "productive", 10),
                         capture("2026-03-14T10:03:00+00:00", "unclear", 30)});
    EXPECT_DOUBLE_EQ(third[0].red_ratio, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(third[0].green_ratio, 2.0 / 3.0);
}

TEST(ActivitySeries, ActivityBucketsAddTheirFiguresToTheBucketOfTheirStart) {
    test::TimeZone zone("UTC");
    struct Case {
        const char* name;
        std::vector<ActivityBucketRow> rows;
        std::uint64_t secs;
        std::size_t index;
        double tracked, untracked, active;
        std::uint64_t events;
    };
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"plain", {activity("2026-03-14T10:05:00+00:00", 150, 90, 7, 5)}, 300, 1, 0.5, 0.5, 0.6, 12},
        {"two add up", {activity("2026-03-14T10:00:00+00:00", 100, 50, 1, 1), activity("2026-03-14T10:05:00+00:00", 200, 100, 2, 2)}, 3600, 0, 300.0 / 3600, 1 - 300.0 / 3600, 0.5, 6},
        {"no tracked time", {activity("2026-03-14T10:00:00+00:00", 0, 120)}, 300, 0, 0, 1, 0, 0},
        {"active past tracked", {activity("2026-03-14T10:00:00+00:00", 100, 150)}, 300, 0, 100.0 / 300, 1 - 100.0 / 300, 1, 0},
        {"negatives add 0", {activity("2026-03-14T10:00:00+00:00", -5, -7, -1, 4), activity("2026-03-14T10:01:00+00:00", 60, -1, 3, -9)}, 300, 0, 0.2, 0.8, 0, 7},
        {"tracked past length", {activity("2026-03-14T10:00:00+00:00", 400, 100)}, 300, 0, 1, 0, 0.25, 0},
        {"whole in a shorter chart bucket", {activity("2026-03-14T10:05:00+00:00", 300, 300)}, 60, 5, 1, 0, 1, 0},
        {"other offset, same instant", {activity("2026-03-14T11:05:00+01:00", 150, 150)}, 300, 1, 0.5, 0.5, 1, 0},
        {"saturating", {activity("2026-03-14T10:00:00+00:00", big, big, big, big), activity("2026-03-14T10:01:00+00:00", big, 1, big, big), activity("2026-03-14T10:02:00+00:00", big, 1, 5, 0)}, 300, 0, 1, 0, 0.5, kMax},
    };
    for (const auto& c : cases) {
        auto s = series("2026-03-14T10:00:00+00:00", "2026-03-14T11:00:00+00:00", c.secs, {}, c.rows);
        ASSERT_GT(s.size(), c.index) << c.name;
        const auto& b = s[c.index];
        EXPECT_DOUBLE_EQ(b.tracked_ratio, c.tracked) << c.name;
        EXPECT_DOUBLE_EQ(b.untracked_ratio, c.untracked) << c.name;
        EXPECT_DOUBLE_EQ(b.active_ratio, c.active) << c.name;
        EXPECT_EQ(b.activity_count, c.events) << c.name;
        for (const auto& other : s) {
            if (other.bucket_index != c.index) {
                EXPECT_EQ(other.tracked_ratio, 0) << c.name;
            }
        }
    }
    // Rows that do not read, or lie outside the range, add nothing.
    auto s = series("2026-03-14T10:00:00+00:00", "2026-03-14T11:00:00+00:00", 3600, {},
                    {activity("2026-03-14 10:00", 100, 100, 1), activity("", 100, 100, 1),
                     activity("2026-03-14T09:55:00+00:00", 100, 100, 1),
                     activity("2026-03-14T11:00:00+00:00", 100, 100, 1)});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].tracked_ratio, 0);
    EXPECT_EQ(s[0].activity_count, 0u);
}

TEST(ActivitySeries, CurrentBarOnlyForTheBucketHoldingNowWithoutDayShift) {
    test::TimeZone zone("UTC");
    const std::string start = "2026-03-14T10:00:00+00:00", end = "2026-03-14T11:00:00+00:00";
    struct Case {
        const char* now;
        std::int64_t shift;
        int current;  // index, or -1 for none
    };
    const Case cases[] = {
        {"2026-03-14T10:20:00+00:00", 0, 1},
        {"2026-03-14T10:14:59.999999999+00:00", 0, 0},
        {"2026-03-14T10:15:00+00:00", 0, 1},
        {"2026-03-14T10:00:00+00:00", 0, 0},
        {"2026-03-14T09:59:59.999999999+00:00", 0, -1},
        {"2026-03-14T11:00:00+00:00", 0, -1},
        {"2026-03-14T10:20:00+00:00", 1, -1},
        {"2026-03-14T10:20:00+00:00", -1, -1},
    };
    for (const auto& c : cases) {
        auto s = series(start, end, 900, {}, {}, c.now, c.shift);
        for (const auto& b : s) {
            EXPECT_EQ(b.current_bar, static_cast<int>(b.bucket_index) == c.current) << c.now << " " << c.shift;
        }
    }
}

TEST(ActivitySeries, BucketWritesElevenKeysInOrder) {
    TimeSeriesBucket b{"03-14 10:00", "10am", 300, 0.5, 0.5, 0.25, 0.75, 0.25, 12, 3, true};
    EXPECT_EQ(util::json::dump_compact(reporting::dto::to_json(b)),
              R"({"label":"03-14 10:00","hour_label":"10am","bucket_secs":300,"tracked_ratio":0.5,)"
              R"("untracked_ratio":0.5,"active_ratio":0.25,"green_ratio":0.75,"red_ratio":0.25,)"
              R"("activity_count":12,"bucket_index":3,"current_bar":true})");
}
