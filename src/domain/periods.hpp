#pragma once
// Periods, day bounds and 5-minute bucket keys: the one place where the
// program turns a calendar day into instants and an instant into the key of
// its activity bucket. The dashboard, the daily metrics and summaries, the
// reports, the tray, the tracking-session and window-activity lists and the
// activity sampler all take their bounds and keys from here, so they agree to
// the second.
//
// Every function reads the process's local time zone (util::time); none keeps
// state, and all may run on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/time.hpp"

namespace domain::periods {

// A half-open span [start, end) of local date-times. `start` carries the
// offset in force at the start (or the fallback's own offset, see
// period_range), `end` the offset in force at the end instant.
struct PeriodRange {
    util::time::ZonedTime start;
    util::time::ZonedTime end;
    friend bool operator==(const PeriodRange&, const PeriodRange&) = default;
};

// The two bounds as RFC 3339 texts with their offsets (util::time::
// to_rfc3339_exact: a fraction only when the instant has one), the form in
// which stored rows' times are compared.
struct PeriodTexts {
    std::string start;
    std::string end;
};
PeriodTexts to_texts(const PeriodRange& range);

// Length in seconds of the period named `period`: 604,800 for "weekly",
// 2,592,000 for "monthly", 86,400 for any other text (names compare exactly:
// "Weekly", "" and "yearly" all mean one day).
std::int64_t period_seconds(std::string_view period);
// Days covered by the period: 7, 30 or 1, by the same rule.
std::int64_t period_days(std::string_view period);

// The period named `period` whose last calendar day is `day` (callers pass
// today plus the page's day shift):
// - first day: `day` - 6 for "weekly", `day` - 29 for "monthly", else `day`;
// - start: the first instant of the first day (util::time::start_of_day: its
//   midnight, the earlier of two midnights, the end of a gap that skips
//   midnight); `fallback` (callers pass the current local time) only when
//   the zone skips that whole day;
// - end: start plus period_seconds(period) elapsed seconds, with the offset
//   in force at the end. The end is not re-aligned to midnight: across a
//   change of offset it lies an hour before or after the midnight that
//   follows the last day.
// Fails only for a day so near the edge of the representable time range
// (years 1678-2261) that the period cannot be written; callers turn the
// error into their own error text.
util::Result<PeriodRange> period_range(std::string_view period, const util::time::Date& day,
                                       const util::time::ZonedTime& fallback);

// The day `shift` days from `today` (the page's day shift; none is 0), or
// the error "Day shift out of range: {shift}" when that day lies outside the
// range in which its periods can be written.
util::Result<util::time::Date> shifted_day(const util::time::Date& today, std::optional<std::int64_t> shift);

// The key of the 5-minute activity bucket holding `time` (pass a local time:
// util::time::to_local or now_local). The wall-clock time shown by `time`'s
// own offset has its minute floored to a multiple of 5, then its seconds, then
// its fraction set to 0; each step is taken back to an instant with that same
// offset and must be one of the instants at which the local clock shows it.
// So the two passes through an hour repeated in autumn give two keys
// (02:35:00+02:00 and 02:35:00+01:00). When a step cannot be resolved so (a
// floored time in a gap, or before a change of offset that lies off the
// 5-minute grid) the key is `time` itself, unfloored.
// The key is RFC 3339 with "+HH:MM" (never "Z"), seconds always, and a
// fraction only when the time has one (3, 6 or 9 digits, the fewest that are
// exact): "2026-03-14T09:35:00+01:00". The activity sampler writes this very
// text, so a key made here finds its row by text equality.
std::string bucket_start_for_time(const util::time::ZonedTime& time);

// The span of one calendar day: its first instant (as period_range's start)
// and that instant plus 86,400 elapsed seconds, with the offset in force
// there. When the zone skips the whole day, the start is the current time of
// `clock`. Fails only at the edge of the representable time range.
util::Result<PeriodRange> day_bounds(const util::time::Date& day,
                                     const util::time::Clock& clock = util::time::system_clock());

}  // namespace domain::periods
