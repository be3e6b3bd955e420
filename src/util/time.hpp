#pragma once
// Local time, RFC 3339 and strftime-style patterns.
//
// Instants are system-clock time points; a ZonedTime is an instant with the
// local offset in force at it. The local zone is the process's (TZ and the
// system's zone files, through the C library). Day and month names are always
// English, whatever the locale.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util::time {

using Instant = std::chrono::system_clock::time_point;
using Mono = std::chrono::steady_clock::time_point;

struct Date {
    int year = 1970;
    unsigned month = 1;  // 1-12
    unsigned day = 1;    // 1-31
    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

struct LocalDateTime {
    Date date;
    unsigned hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct ZonedTime {
    Instant instant;
    int offset_seconds = 0;  // east of UTC
    LocalDateTime local() const;
    Date date() const { return local().date; }
    friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// --- calendar ---
bool is_valid(const Date& d);
std::int64_t days_from_civil(const Date& d);  // days since 1970-01-01
Date civil_from_days(std::int64_t days);
Date add_days(const Date& d, std::int64_t days);
// `d` moved by `days` (any signed 64-bit count, e.g. a day shift from the
// page), or nothing when the day falls outside the calendar range in which
// every instant of the day and of a month around it can be represented.
std::optional<Date> add_days_checked(const Date& d, std::int64_t days);
unsigned weekday_from_monday(const Date& d);  // Monday 0 ... Sunday 6
std::optional<Date> parse_date(std::string_view text);  // "%Y-%m-%d", strict
std::string format_date(const Date& d);                 // "%Y-%m-%d"

// --- local zone ---
int local_offset_at(Instant t);
ZonedTime to_local(Instant t);
// Every instant at which the local clock shows `local`: none (a gap),
// one, or two (an overlap), earliest first.
std::vector<ZonedTime> from_local(const LocalDateTime& local);
// The instant when exactly one exists.
std::optional<ZonedTime> from_local_single(const LocalDateTime& local);
// The same instant written with another offset.
ZonedTime with_offset(Instant t, int offset_seconds);
// The first instant whose local date is `day`: its midnight; the earlier
// midnight when the clocks show midnight twice; the end of the gap when a
// change skips midnight. None when the zone skips the whole day or the date
// is not valid.
std::optional<ZonedTime> start_of_day(const Date& day);

// --- RFC 3339 ---
// "YYYY-MM-DDTHH:MM:SS[.fff]+HH:MM" with `fraction_digits` (0, 3, 6 or 9)
// truncated digits; the offset is always written as +HH:MM, never "Z".
std::string to_rfc3339(const ZonedTime& t, int fraction_digits = 0);
// The same with the fraction only when the time has one, in 3, 6 or 9 digits,
// the fewest that write it exactly.
std::string to_rfc3339_exact(const ZonedTime& t);
// Accepts "T" or "t" or a space between date and time, any fraction, "Z"/"z"
// or a numeric offset. The result keeps the offset that was written. A date
// outside the range that add_days_checked keeps to (late 1677 to early 2262)
// is refused like any unreadable text.
std::optional<ZonedTime> parse_rfc3339(std::string_view text);

// --- patterns ---
// strftime-style: %Y %m %d %e %H %M %S %I %p (AM/PM) %P (am/pm) %y %j %a %A
// %b %B %h %F %T %R %z %:z %s %u %w %n %t %%; %1f..%9f give that many digits of
// the fraction (%3f: milliseconds), %f all nine; "-" after "%" drops the
// padding (%-d, %-m, %-H, %-I, %-M, %-S). Unknown directives are written as
// they stand.
std::string format(const ZonedTime& t, std::string_view pattern);

// --- clocks ---
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual Mono monotonic() const = 0;
};

// The real clocks.
const Clock& system_clock();

inline ZonedTime now_local(const Clock& clock = system_clock()) { return to_local(clock.now()); }

std::int64_t unix_millis(Instant t);

// The clock's time now as RFC 3339 local text (to_rfc3339_exact): the form of
// every time the program stores (session bounds, update times, samples).
std::string now_rfc3339(const Clock& clock = system_clock());

}  // namespace util::time
