#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "domain/periods.hpp"
#include "support/test_support.hpp"
#include "util/time.hpp"

namespace t = util::time;
using namespace std::chrono;
using domain::periods::bucket_start_for_time;
using domain::periods::period_range;
using domain::periods::to_texts;

namespace {

// Changes one hour off the 5-minute grid: summer time from the last Sunday
// of March at 02:02:30 (to 03:02:30), back on the last Sunday of October at
// 03:02:30 (to 02:02:30).
constexpr const char* kOffGridZone = "XST-1XDT,M3.5.0/2:02:30,M10.5.0/3:02:30";

t::Date date(const char* text) { return *t::parse_date(text); }

t::ZonedTime zoned(const std::string& text) {
    auto z = t::parse_rfc3339(text);
    EXPECT_TRUE(z.has_value()) << text;
    return z.value_or(t::ZonedTime{});
}

// A fallback that no day start can be mistaken for.
const t::ZonedTime kFallback = t::with_offset(t::Instant(seconds(1'000'000'007)), 0);

}  // namespace

TEST(PeriodRange, BoundsAsInstantsAndTextsUnderEveryZone) {
    struct Case {
        const char* tz;
        const char* period;
        const char* day;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {"UTC", "daily", "2026-03-14", "2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00"},
        {"UTC", "weekly", "2026-03-14", "2026-03-08T00:00:00+00:00", "2026-03-15T00:00:00+00:00"},
        {"UTC", "monthly", "2026-03-31", "2026-03-02T00:00:00+00:00", "2026-04-01T00:00:00+00:00"},
        {"UTC", "monthly", "2024-03-01", "2024-02-01T00:00:00+00:00", "2024-03-02T00:00:00+00:00"},
        {"UTC", "monthly", "2025-03-01", "2025-01-31T00:00:00+00:00", "2025-03-02T00:00:00+00:00"},
        // Names compare exactly; anything else is one day.
        {"UTC", "Weekly", "2026-03-14", "2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00"},
        {"UTC", "MONTHLY", "2026-03-14", "2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00"},
        {"UTC", "", "2026-03-14", "2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00"},
        {"UTC", "weekly ", "2026-03-14", "2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00"},
        {"UTC", "yearly", "2026-03-14", "2026-03-14T00:00:00+00:00", "2026-03-15T00:00:00+00:00"},
        // Berlin: fixed spans, so a change inside the period moves the end.
        {"Europe/Berlin", "daily", "2026-03-28", "2026-03-28T00:00:00+01:00", "2026-03-29T00:00:00+01:00"},
        {"Europe/Berlin", "daily", "2026-03-29", "2026-03-29T00:00:00+01:00", "2026-03-30T01:00:00+02:00"},
        {"Europe/Berlin", "daily", "2026-10-25", "2026-10-25T00:00:00+02:00", "2026-10-25T23:00:00+01:00"},
        {"Europe/Berlin", "weekly", "2026-03-31", "2026-03-25T00:00:00+01:00", "2026-04-01T01:00:00+02:00"},
        {"Europe/Berlin", "weekly", "2026-10-25", "2026-10-19T00:00:00+02:00", "2026-10-25T23:00:00+01:00"},
        {"Europe/Berlin", "monthly", "2026-03-31", "2026-03-02T00:00:00+01:00", "2026-04-01T01:00:00+02:00"},
        {"Europe/Berlin", "monthly", "2026-11-10", "2026-10-12T00:00:00+02:00", "2026-11-10T23:00:00+01:00"},
        // Santiago skips midnight in spring: the day starts at the end of the gap.
        {"America/Santiago", "daily", "2025-09-07", "2025-09-07T01:00:00-03:00", "2025-09-08T01:00:00-03:00"},
        {"America/Santiago", "weekly", "2025-09-13", "2025-09-07T01:00:00-03:00", "2025-09-14T01:00:00-03:00"},
        {"America/Santiago", "daily", "2025-09-06", "2025-09-06T00:00:00-04:00", "2025-09-07T01:00:00-03:00"},
        {"America/Santiago", "daily", "2025-09-08", "2025-09-08T00:00:00-03:00", "2025-09-09T00:00:00-03:00"},
        // ... and repeats the last hour of the day in autumn (a 25-hour day).
        {"America/Santiago", "daily", "2025-04-05", "2025-04-05T00:00:00-03:00", "2025-04-05T23:00:00-04:00"},
        {"America/Santiago", "daily", "2025-04-06", "2025-04-06T00:00:00-04:00", "2025-04-07T00:00:00-04:00"},
        // Havana shows midnight twice in autumn: the day starts at the earlier one.
        {"America/Havana", "daily", "2025-11-02", "2025-11-02T00:00:00-04:00", "2025-11-02T23:00:00-05:00"},
        {"America/Havana", "weekly", "2025-11-08", "2025-11-02T00:00:00-04:00", "2025-11-08T23:00:00-05:00"},
        {"America/Havana", "daily", "2025-03-09", "2025-03-09T01:00:00-04:00", "2025-03-10T01:00:00-04:00"},
        {kOffGridZone, "daily", "2026-03-29", "2026-03-29T00:00:00+01:00", "2026-03-30T01:00:00+02:00"},
        {kOffGridZone, "weekly", "2026-10-31", "2026-10-25T00:00:00+02:00", "2026-10-31T23:00:00+01:00"},
    };
    for (const auto& c : cases) {
        test::TimeZone zone(c.tz);
        SCOPED_TRACE(std::string(c.tz) + " " + c.period + " " + c.day);
        auto range = period_range(c.period, date(c.day), kFallback);
        ASSERT_TRUE(range.ok()) << range.error();
        EXPECT_EQ(to_texts(*range).start, c.start);
        EXPECT_EQ(to_texts(*range).end, c.end);
        EXPECT_EQ(range->start.instant, zoned(c.start).instant);
        EXPECT_EQ(range->end.instant - range->start.instant,
                  seconds(domain::periods::period_seconds(c.period)));
    }
}

TEST(PeriodRange, FallbackOnlyWhenTheZoneSkipsTheWholeDay) {
    // Samoa went from 2011-12-29 straight to 2011-12-31.
    test::TimeZone zone("Pacific/Apia");
    const t::ZonedTime fallback = zoned("2011-12-31T10:11:12.5+14:00");
    auto skipped = period_range("daily", date("2011-12-30"), fallback);
    ASSERT_TRUE(skipped.ok());
    EXPECT_EQ(skipped->start, fallback);
    EXPECT_EQ(to_texts(*skipped).end, "2012-01-01T10:11:12.500+14:00");

    auto week = period_range("weekly", date("2012-01-05"), fallback);
    ASSERT_TRUE(week.ok());
    EXPECT_EQ(to_texts(*week).start, "2011-12-31T10:11:12.500+14:00");

    auto after = period_range("daily", date("2011-12-31"), fallback);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(to_texts(*after).start, "2011-12-31T00:00:00+14:00");
    auto before = period_range("daily", date("2011-12-29"), fallback);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(to_texts(*before).start, "2011-12-29T00:00:00-10:00");
    EXPECT_EQ(to_texts(*before).end, "2011-12-31T00:00:00+14:00");
}

TEST(PeriodRange, DaysAtTheEdgeOfTheTimeRangeGiveAnError) {
    test::TimeZone zone("UTC");
    for (const char* day : {"1677-09-22", "1677-10-15", "2262-04-11", "9999-12-31"}) {
        auto range = period_range("monthly", date(day), kFallback);
        ASSERT_FALSE(range.ok()) << day;
        EXPECT_EQ(range.error(), std::string("Day out of range: ") + day);
    }
    EXPECT_FALSE(period_range("daily", t::Date{2026, 2, 30}, kFallback).ok());
    EXPECT_TRUE(period_range("monthly", date("1678-01-01"), kFallback).ok());
    EXPECT_TRUE(period_range("monthly", date("2262-03-01"), kFallback).ok());
}

TEST(DayBounds, TheDaysFirstInstantPlusOneDayAndTheClockOnlyForASkippedDay) {
    struct Case {
        const char* tz;
        const char* day;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {"UTC", "2026-01-01", "2026-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00"},
        {"Europe/Berlin", "2026-03-29", "2026-03-29T00:00:00+01:00", "2026-03-30T01:00:00+02:00"},
        {"Europe/Berlin", "2026-10-25", "2026-10-25T00:00:00+02:00", "2026-10-25T23:00:00+01:00"},
        {"America/Santiago", "2025-09-07", "2025-09-07T01:00:00-03:00", "2025-09-08T01:00:00-03:00"},
        {"America/Havana", "2025-11-02", "2025-11-02T00:00:00-04:00", "2025-11-02T23:00:00-05:00"},
    };
    test::FakeClock clock(zoned("2011-12-30T20:11:12+00:00").instant);  // 10:11:12 on the 31st in Apia
    for (const auto& c : cases) {
        test::TimeZone zone(c.tz);
        auto bounds = domain::periods::day_bounds(date(c.day), clock);
        ASSERT_TRUE(bounds.ok()) << c.tz;
        EXPECT_EQ(to_texts(*bounds).start, c.start) << c.tz;
        EXPECT_EQ(to_texts(*bounds).end, c.end) << c.tz;
    }
    test::TimeZone zone("Pacific/Apia");
    auto skipped = domain::periods::day_bounds(date("2011-12-30"), clock);
    ASSERT_TRUE(skipped.ok());
    EXPECT_EQ(to_texts(*skipped).start, "2011-12-31T10:11:12+14:00");
    EXPECT_EQ(to_texts(*skipped).end, "2012-01-01T10:11:12+14:00");
}

TEST(BucketKey, FloorsToFiveMinutesAndWritesTheKeyForm) {
    struct Case {
        const char* tz;
        const char* time;  // the local time given
        const char* key;
    };
    const Case cases[] = {
        {"UTC", "2026-03-14T14:07:31.250+00:00", "2026-03-14T14:05:00+00:00"},
        {"UTC", "2026-03-14T14:05:00+00:00", "2026-03-14T14:05:00+00:00"},
        {"UTC", "2026-03-14T14:04:59.999+00:00", "2026-03-14T14:00:00+00:00"},
        {"UTC", "2026-03-14T14:59:59+00:00", "2026-03-14T14:55:00+00:00"},
        {"UTC", "2026-03-14T00:00:00.000000001+00:00", "2026-03-14T00:00:00+00:00"},
        {"UTC", "2026-12-31T23:59:59.999999999+00:00", "2026-12-31T23:55:00+00:00"},
        {"Asia/Kolkata", "2026-03-14T09:38:00+05:30", "2026-03-14T09:35:00+05:30"},
        {"Europe/Berlin", "2026-03-14T09:37:10+01:00", "2026-03-14T09:35:00+01:00"},
        // Spring: 02:00 becomes 03:00.
        {"Europe/Berlin", "2026-03-29T01:59:59+01:00", "2026-03-29T01:55:00+01:00"},
        {"Europe/Berlin", "2026-03-29T03:02:00+02:00", "2026-03-29T03:00:00+02:00"},
        // Autumn: 02:00-02:59 passes twice; each pass has its own buckets.
        {"Europe/Berlin", "2026-10-25T02:37:12.5+02:00", "2026-10-25T02:35:00+02:00"},
        {"Europe/Berlin", "2026-10-25T02:37:12.5+01:00", "2026-10-25T02:35:00+01:00"},
        {"Europe/Berlin", "2026-10-25T02:00:00+01:00", "2026-10-25T02:00:00+01:00"},
        {"Europe/Berlin", "2026-10-25T02:59:59+02:00", "2026-10-25T02:55:00+02:00"},
        {"Europe/Berlin", "2026-10-25T03:01:00+01:00", "2026-10-25T03:00:00+01:00"},
        {"America/Santiago", "2025-09-07T01:02:00-03:00", "2025-09-07T01:00:00-03:00"},
        {"America/Santiago", "2025-04-05T23:42:10-03:00", "2025-04-05T23:40:00-03:00"},
        {"America/Santiago", "2025-04-05T23:42:10-04:00", "2025-04-05T23:40:00-04:00"},
        {"America/Havana", "2025-11-02T00:12:00-04:00", "2025-11-02T00:10:00-04:00"},
        {"America/Havana", "2025-11-02T00:12:00-05:00", "2025-11-02T00:10:00-05:00"},
        {"America/Havana", "2025-03-09T01:04:00-04:00", "2025-03-09T01:00:00-04:00"},
        // Changes off the grid: a floored time in the spring gap, or on the
        // other side of the autumn change, leaves the time unfloored.
        {kOffGridZone, "2026-03-29T02:01:59+01:00", "2026-03-29T02:00:00+01:00"},
        {kOffGridZone, "2026-03-29T03:03:10.25+02:00", "2026-03-29T03:03:10.250+02:00"},
        {kOffGridZone, "2026-03-29T03:04:59.000123+02:00", "2026-03-29T03:04:59.000123+02:00"},
        {kOffGridZone, "2026-03-29T03:02:30.000000007+02:00", "2026-03-29T03:02:30.000000007+02:00"},
        {kOffGridZone, "2026-03-29T03:05:00.5+02:00", "2026-03-29T03:05:00+02:00"},
        {kOffGridZone, "2026-10-25T02:03:10+02:00", "2026-10-25T02:00:00+02:00"},
        {kOffGridZone, "2026-10-25T02:03:10+01:00", "2026-10-25T02:03:10+01:00"},
        {kOffGridZone, "2026-10-25T02:07:00.5+01:00", "2026-10-25T02:05:00+01:00"},
        {kOffGridZone, "2026-10-25T03:01:00+02:00", "2026-10-25T03:00:00+02:00"},
        {kOffGridZone, "2026-10-25T03:04:00+01:00", "2026-10-25T03:00:00+01:00"},
    };
    for (const auto& c : cases) {
        test::TimeZone zone(c.tz);
        const t::ZonedTime given = zoned(c.time);
        ASSERT_EQ(t::local_offset_at(given.instant), given.offset_seconds) << c.time << " is not local in " << c.tz;
        EXPECT_EQ(bucket_start_for_time(given), c.key) << c.tz << " " << c.time;
    }
}

TEST(BucketKey, KeysOfOneDayAreDistinctAndEachHoldsItsTime) {
    // Every 7 s through the bounds of Berlin's autumn change day (86,400 s,
    // so up to 23:00): keys never repeat across the two passes of the
    // repeated hour, and each key's instant lies at or before the time and
    // less than 5 minutes before it.
    test::TimeZone zone("Europe/Berlin");
    auto day = domain::periods::day_bounds(date("2026-10-25"));
    ASSERT_TRUE(day.ok());
    std::vector<std::string> keys;
    for (auto at = day->start.instant; at < day->end.instant; at += seconds(7)) {
        const t::ZonedTime local = t::to_local(at);
        const std::string key = bucket_start_for_time(local);
        auto start = t::parse_rfc3339(key);
        ASSERT_TRUE(start.has_value()) << key;
        EXPECT_LE(start->instant, at);
        EXPECT_LT(at - start->instant, minutes(5)) << key;
        EXPECT_EQ(start->offset_seconds, local.offset_seconds);
        if (keys.empty() || keys.back() != key) keys.push_back(key);
    }
    EXPECT_EQ(keys.size(), 24u * 12u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "2026-10-25T02:35:00+01:00") +
                  std::count(keys.begin(), keys.end(), "2026-10-25T02:35:00+02:00"),
              2);
    std::vector<std::string> sorted_unique = keys;
    std::sort(sorted_unique.begin(), sorted_unique.end());
    sorted_unique.erase(std::unique(sorted_unique.begin(), sorted_unique.end()), sorted_unique.end());
    EXPECT_EQ(sorted_unique.size(), keys.size());
}
