#include <gtest/gtest.h>

#include <limits>

#include <clocale>

#include "support/test_support.hpp"
#include "util/time.hpp"

namespace t = util::time;
using namespace std::chrono;

namespace {

t::ZonedTime at(std::int64_t unix_secs, int offset, std::int64_t nanos = 0) {
    return t::ZonedTime{t::Instant(seconds(unix_secs)) + duration_cast<t::Instant::duration>(nanoseconds(nanos)),
                        offset};
}

t::LocalDateTime local(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
    return t::LocalDateTime{t::Date{y, mo, d}, h, mi, s, 0};
}

}  // namespace

TEST(Rfc3339, WritesANumericOffsetNeverZ) {
    struct Case {
        t::ZonedTime time;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {at(1700000000, 0), 0, "2023-11-14T22:13:20+00:00"},
        {at(1700000000, 3600), 0, "2023-11-14T23:13:20+01:00"},
        {at(1700000000, -5 * 3600), 0, "2023-11-14T17:13:20-05:00"},
        {at(1700000000, 5 * 3600 + 1800), 0, "2023-11-15T03:43:20+05:30"},
        {at(1700000000, -1800), 0, "2023-11-14T21:43:20-00:30"},
        {at(1700000000, 0, 123'999'999), 3, "2023-11-14T22:13:20.123+00:00"},
        {at(1700000000, 0, 123'456'789), 6, "2023-11-14T22:13:20.123456+00:00"},
        {at(1700000000, 0, 5), 9, "2023-11-14T22:13:20.000000005+00:00"},
        {at(1700000000, 0, 999'000'000), 0, "2023-11-14T22:13:20+00:00"},
        {at(-1, 0), 0, "1969-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(t::to_rfc3339(c.time, c.digits), c.text);
}

TEST(Rfc3339, ReadsZAnyOffsetAndFractions) {
    struct Case {
        const char* text;
        std::int64_t unix_secs;
        std::int64_t nanos;
        int offset;
    };
    const Case cases[] = {
        {"2023-11-14T22:13:20Z", 1700000000, 0, 0},
        {"2023-11-14T22:13:20z", 1700000000, 0, 0},
        {"2023-11-14t22:13:20+00:00", 1700000000, 0, 0},
        {"2023-11-14 23:13:20+01:00", 1700000000, 0, 3600},
        {"2023-11-14T17:13:20-05:00", 1700000000, 0, -18000},
        {"2023-11-15T03:43:20+05:30", 1700000000, 0, 19800},
        {"2023-11-14T22:13:20.5Z", 1700000000, 500'000'000, 0},
        {"2023-11-14T22:13:20.123456789123+00:00", 1700000000, 123'456'789, 0},
        {"1969-12-31T23:59:59Z", -1, 0, 0},
    };
    for (const auto& c : cases) {
        auto z = t::parse_rfc3339(c.text);
        ASSERT_TRUE(z.has_value()) << c.text;
        EXPECT_EQ(z->instant, t::Instant(seconds(c.unix_secs)) + duration_cast<t::Instant::duration>(nanoseconds(c.nanos)))
            << c.text;
        EXPECT_EQ(z->offset_seconds, c.offset) << c.text;
    }
    for (const char* bad : {"2023-11-14T22:13:20", "2023-11-14T22:13:20+0100", "2023-11-14T22:13:20+1:00",
                            "2023-11-14T24:00:00Z", "2023-02-29T00:00:00Z", "2023-11-14T22:13Z", "2023-11-14X22:13:20Z",
                            "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20Z ", "2023-11-14T22:13:20+24:00", ""}) {
        EXPECT_FALSE(t::parse_rfc3339(bad).has_value()) << bad;
    }
}

// Instants are 64-bit nanosecond counts; a date whose instants (with a
// margin for the periods around them) cannot be held is not a time.
TEST(Rfc3339, ReadsOnlyDatesWhoseInstantsCanBeHeld) {
    struct Case {
        const char* text;
        const char* written;  // to_rfc3339 of what was read (9 digits when the text has a fraction); null: refused
    };
    const Case cases[] = {
        {"0000-01-01T00:00:00Z", nullptr},
        {"0001-01-01T00:00:00Z", nullptr},
        {"1000-06-15T12:00:00+05:00", nullptr},
        {"1677-09-21T00:12:44Z", nullptr},  // among the first instants that can be held at all
        {"1677-12-26T23:59:59.999999999-23:59", nullptr},
        {"1677-12-27T00:00:00-23:59", "1677-12-27T00:00:00-23:59"},
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00"},
        {"2262-01-05T23:59:59.999999999+23:59", "2262-01-05T23:59:59.999999999+23:59"},
        {"2262-01-06T00:00:00+23:59", nullptr},
        {"2262-04-11T23:47:16.854775807Z", nullptr},  // the last instant that can be held
        {"2262-04-12T00:00:00Z", nullptr},
        {"9999-12-31T23:59:59+14:00", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = t::parse_rfc3339(c.text);
        EXPECT_EQ(read.has_value(), c.written != nullptr);
        if (!read || !c.written) continue;
        const int digits = std::string_view(c.text).find('.') == std::string_view::npos ? 0 : 9;
        EXPECT_EQ(t::to_rfc3339(*read, digits), c.written);
    }
}

TEST(Rfc3339, RoundTripsWhatItWrites) {
    for (int offset : {0, 3600, -12600, 45900}) {
        auto z = at(1'234'567'890, offset, 250'000'000);
        auto back = t::parse_rfc3339(t::to_rfc3339(z, 3));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, z);
    }
}

TEST(LocalTime, FromLocalGivesNoneOneOrTwoInstantsAcrossChanges) {
    struct Case {
        const char* tz;
        t::LocalDateTime local;
        std::vector<const char*> instants;  // RFC 3339, earliest first
    };
    const Case cases[] = {
        {"America/New_York", local(2024, 3, 10, 2, 30), {}},
        {"America/New_York", local(2024, 3, 10, 3, 0), {"2024-03-10T03:00:00-04:00"}},
        {"America/New_York", local(2024, 3, 10, 1, 59, 59), {"2024-03-10T01:59:59-05:00"}},
        {"America/New_York", local(2024, 11, 3, 1, 30), {"2024-11-03T01:30:00-04:00", "2024-11-03T01:30:00-05:00"}},
        {"America/New_York", local(2024, 7, 1, 12, 0), {"2024-07-01T12:00:00-04:00"}},
        {"Europe/Berlin", local(2024, 3, 31, 2, 30), {}},
        {"Europe/Berlin", local(2024, 10, 27, 2, 30), {"2024-10-27T02:30:00+02:00", "2024-10-27T02:30:00+01:00"}},
        {"Europe/Berlin", local(2024, 1, 15, 0, 0), {"2024-01-15T00:00:00+01:00"}},
        // Lord Howe Island moves its clocks by half an hour.
        {"Australia/Lord_Howe", local(2024, 10, 6, 2, 15), {}},
        {"Australia/Lord_Howe", local(2024, 10, 6, 2, 30), {"2024-10-06T02:30:00+11:00"}},
        {"Australia/Lord_Howe", local(2024, 4, 7, 1, 45), {"2024-04-07T01:45:00+11:00", "2024-04-07T01:45:00+10:30"}},
        {"Australia/Lord_Howe", local(2024, 4, 7, 2, 0), {"2024-04-07T02:00:00+10:30"}},
        {"UTC", local(2024, 3, 10, 2, 30), {"2024-03-10T02:30:00+00:00"}},
        {"UTC", local(2024, 2, 30, 0, 0), {}},
        {"UTC", local(2024, 2, 1, 24, 0), {}},
    };
    for (const auto& c : cases) {
        test::TimeZone zone(c.tz);
        auto all = t::from_local(c.local);
        std::vector<std::string> got;
        for (const auto& z : all) got.push_back(t::to_rfc3339(z));
        EXPECT_EQ(got, std::vector<std::string>(c.instants.begin(), c.instants.end())) << c.tz;
        EXPECT_EQ(t::from_local_single(c.local).has_value(), c.instants.size() == 1) << c.tz;
        for (const auto& z : all) EXPECT_EQ(z.local(), c.local) << c.tz;
    }
}

TEST(LocalTime, ToLocalUsesTheOffsetInForce) {
    test::TimeZone zone("Europe/Berlin");
    EXPECT_EQ(t::to_rfc3339(t::to_local(t::Instant(seconds(1719835200)))), "2024-07-01T14:00:00+02:00");
    EXPECT_EQ(t::to_rfc3339(t::to_local(t::Instant(seconds(1704110400)))), "2024-01-01T13:00:00+01:00");
    test::TimeZone howe("Australia/Lord_Howe");
    EXPECT_EQ(t::local_offset_at(t::Instant(seconds(1719835200))), 37800);
    EXPECT_EQ(t::to_rfc3339(t::with_offset(t::Instant(seconds(0)), -3600)), "1969-12-31T23:00:00-01:00");
}

TEST(Format, PatternsUseEnglishNamesWhateverTheLocale) {
    test::EnvVar lc("LC_ALL", "de_DE.UTF-8");
    std::setlocale(LC_ALL, "");
    // Tuesday 2024-03-05 13:04:09.045678901 at +05:30.
    auto z = at(1709624049, 19800, 45'678'901);
    ASSERT_EQ(t::to_rfc3339(z), "2024-03-05T13:04:09+05:30");
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"%Y-%m-%d (%A)", "2024-03-05 (Tuesday)"},
        {"%a %d %b", "Tue 05 Mar"},
        {"%B %-d, %Y", "March 5, 2024"},
        {"%Y%m%d-%H%M%S-%3f", "20240305-130409-045"},
        {"%m-%d %H:%M", "03-05 13:04"},
        {"%-I%P", "1pm"},
        {"%I:%M %p", "01:04 PM"},
        {"%e|%-m|%-H|%-M|%-S|%j|%y", " 5|3|13|4|9|065|24"},
        {"%F %T %R", "2024-03-05 13:04:09 13:04"},
        {"%z %:z", "+0530 +05:30"},
        {"%6f %f", "045678 045678901"},
        {"%u %w", "2 2"},
        {"100%% %q %", "100% %q %"},
    };
    for (const auto& c : cases) EXPECT_EQ(t::format(z, c.pattern), c.text) << c.pattern;
    std::setlocale(LC_ALL, "C");

    EXPECT_EQ(t::format(at(0, 0), "%-I%P %a"), "12am Thu");
    EXPECT_EQ(t::format(at(12 * 3600, 0), "%-I%P"), "12pm");
    EXPECT_EQ(t::format(at(6 * 86400, 0), "%a %A %u %w"), "Wed Wednesday 3 3");
    EXPECT_EQ(t::format(at(3 * 86400, 0), "%a %u %w"), "Sun 7 0");
}

TEST(Calendar, DaysWeekdaysAndDates) {
    EXPECT_EQ(t::days_from_civil({1970, 1, 1}), 0);
    EXPECT_EQ(t::days_from_civil({2000, 3, 1}), 11017);
    EXPECT_EQ(t::days_from_civil({1969, 12, 31}), -1);
    for (std::int64_t d = -800'000; d <= 800'000; d += 997) {
        EXPECT_EQ(t::days_from_civil(t::civil_from_days(d)), d);
    }
    EXPECT_EQ(t::add_days({2024, 2, 28}, 1), (t::Date{2024, 2, 29}));
    EXPECT_EQ(t::add_days({2023, 2, 28}, 1), (t::Date{2023, 3, 1}));
    EXPECT_EQ(t::add_days({2024, 1, 1}, -1), (t::Date{2023, 12, 31}));
    // A shift from the page may be any 64-bit count: out of range is nothing.
    EXPECT_EQ(t::add_days_checked({2024, 1, 1}, -1), (t::Date{2023, 12, 31}));
    EXPECT_EQ(t::add_days_checked({2024, 1, 1}, 36'500), (t::Date{2123, 12, 8}));
    EXPECT_EQ(t::add_days_checked({2024, 1, 1}, 200'000), std::nullopt);
    EXPECT_EQ(t::add_days_checked({2024, 1, 1}, -200'000), std::nullopt);
    EXPECT_EQ(t::add_days_checked({2024, 1, 1}, std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(t::add_days_checked({2024, 1, 1}, std::numeric_limits<std::int64_t>::min()), std::nullopt);
    EXPECT_EQ(t::weekday_from_monday({2024, 1, 1}), 0u);   // a Monday
    EXPECT_EQ(t::weekday_from_monday({2024, 3, 10}), 6u);  // a Sunday
    EXPECT_EQ(t::weekday_from_monday({1969, 12, 31}), 2u);
    EXPECT_TRUE(t::is_valid({2000, 2, 29}));
    EXPECT_FALSE(t::is_valid({1900, 2, 29}));
    EXPECT_FALSE(t::is_valid({2024, 13, 1}));
    EXPECT_FALSE(t::is_valid({2024, 4, 31}));

    EXPECT_EQ(t::parse_date("2024-02-29"), (t::Date{2024, 2, 29}));
    for (const char* bad : {"2023-02-29", "2024-2-01", "2024-02-01 ", "24-02-01", "2024/02/01", "2024-00-10", ""}) {
        EXPECT_FALSE(t::parse_date(bad).has_value()) << bad;
    }
    EXPECT_EQ(t::format_date({987, 6, 5}), "0987-06-05");
    EXPECT_EQ(t::unix_millis(t::Instant(milliseconds(-1500))), -1500);
}

TEST(Clock, FakeClockDrivesNowLocal) {
    test::TimeZone zone("UTC");
    test::FakeClock clock(t::Instant(seconds(1700000000)));
    EXPECT_EQ(t::to_rfc3339(t::now_local(clock)), "2023-11-14T22:13:20+00:00");
    clock.advance(seconds(61));
    EXPECT_EQ(t::to_rfc3339(t::now_local(clock)), "2023-11-14T22:14:21+00:00");
}

TEST(LocalTime, StartOfDayIsTheFirstInstantOfTheDay) {
    struct Case {
        const char* tz;
        t::Date day;
        const char* start;  // empty: the zone skips the day
    };
    const Case cases[] = {
        {"UTC", {2026, 3, 14}, "2026-03-14T00:00:00+00:00"},
        {"Europe/Berlin", {2026, 3, 29}, "2026-03-29T00:00:00+01:00"},
        {"Europe/Berlin", {2026, 10, 26}, "2026-10-26T00:00:00+01:00"},
        {"America/Santiago", {2025, 9, 7}, "2025-09-07T01:00:00-03:00"},   // midnight skipped
        {"America/Havana", {2025, 11, 2}, "2025-11-02T00:00:00-04:00"},    // midnight twice
        {"America/Havana", {2025, 3, 9}, "2025-03-09T01:00:00-04:00"},
        {"Asia/Kolkata", {2026, 3, 14}, "2026-03-14T00:00:00+05:30"},
        {"Pacific/Apia", {2011, 12, 31}, "2011-12-31T00:00:00+14:00"},
        {"Pacific/Apia", {2011, 12, 30}, ""},
        {"UTC", {2026, 2, 30}, ""},
    };
    for (const auto& c : cases) {
        test::TimeZone zone(c.tz);
        auto start = t::start_of_day(c.day);
        EXPECT_EQ(start ? t::to_rfc3339(*start) : "", c.start) << c.tz << " " << t::format_date(c.day);
    }
}

TEST(Rfc3339, ExactFormWritesTheFewestFractionDigitsThatAreExact) {
    struct Case {
        std::int64_t nanos;
        const char* text;
    };
    const Case cases[] = {
        {0, "2023-11-14T22:13:20+00:00"},
        {500'000'000, "2023-11-14T22:13:20.500+00:00"},
        {1'000'000, "2023-11-14T22:13:20.001+00:00"},
        {123'000, "2023-11-14T22:13:20.000123+00:00"},
        {123'456'000, "2023-11-14T22:13:20.123456+00:00"},
        {1, "2023-11-14T22:13:20.000000001+00:00"},
        {999'999'999, "2023-11-14T22:13:20.999999999+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(t::to_rfc3339_exact(at(1700000000, 0, c.nanos)), c.text);
    EXPECT_EQ(t::to_rfc3339_exact(at(-1, -3600, 250'000'000)), "1969-12-31T22:59:59.250-01:00");
}
