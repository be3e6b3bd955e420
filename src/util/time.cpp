#include "util/time.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

namespace util::time {
namespace {

using namespace std::chrono;

constexpr std::array<const char*, 7> kWeekdayShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kWeekdayLong = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kMonthShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kMonthLong = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Whether the day `days` after 1970-01-01 lies where its instants, and those
// of a month and a half around it, can be represented. Instants are 64-bit
// nanosecond counts: about 106,751 days either side of 1970; the margin
// leaves room for period bounds and offsets.
bool within_instant_range(std::int64_t days) {
    constexpr std::int64_t kLimit = 106'700 - 45;
    return days >= -kLimit && days <= kLimit;
}

std::int64_t unix_seconds(Instant t) { return floor<seconds>(t).time_since_epoch().count(); }

std::int64_t local_seconds_of(const LocalDateTime& l) {
    return days_from_civil(l.date) * 86400 + l.hour * 3600 + l.minute * 60 + l.second;
}

unsigned days_in_month(int y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

bool parse_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

std::string offset_text(int offset, bool colon) {
    char sign = offset < 0 ? '-' : '+';
    int a = offset < 0 ? -offset : offset;
    return colon ? fmt::format("{}{:02}:{:02}", sign, a / 3600, (a / 60) % 60)
                 : fmt::format("{}{:02}{:02}", sign, a / 3600, (a / 60) % 60);
}

}  // namespace

bool is_valid(const Date& d) {
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

std::int64_t days_from_civil(const Date& d) {
    // Howard Hinnant's days_from_civil.
    std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (d.month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return Date{static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

Date add_days(const Date& d, std::int64_t days) { return civil_from_days(days_from_civil(d) + days); }

std::optional<Date> add_days_checked(const Date& d, std::int64_t days) {
    if (!is_valid(d)) return std::nullopt;
    std::int64_t out = 0;
    if (__builtin_add_overflow(days_from_civil(d), days, &out)) return std::nullopt;
    if (!within_instant_range(out)) return std::nullopt;
    return civil_from_days(out);
}

unsigned weekday_from_monday(const Date& d) {
    // 1970-01-01 was a Thursday (3 counting from Monday).
    return static_cast<unsigned>((floor_div(days_from_civil(d), 1) % 7 + 7 + 3) % 7);
}

std::optional<Date> parse_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int y, m, d;
    if (!parse_digits(text, 0, 4, y) || !parse_digits(text, 5, 2, m) || !parse_digits(text, 8, 2, d)) {
        return std::nullopt;
    }
    Date out{y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
    if (!is_valid(out)) return std::nullopt;
    return out;
}

std::string format_date(const Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

int local_offset_at(Instant t) {
    std::time_t tt = static_cast<std::time_t>(unix_seconds(t));
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

ZonedTime with_offset(Instant t, int offset_seconds) { return ZonedTime{t, offset_seconds}; }

ZonedTime to_local(Instant t) { return ZonedTime{t, local_offset_at(t)}; }

LocalDateTime ZonedTime::local() const {
    auto ns = duration_cast<nanoseconds>(instant.time_since_epoch()).count();
    std::int64_t secs = floor_div(ns, 1'000'000'000);
    auto frac = static_cast<std::uint32_t>(ns - secs * 1'000'000'000);
    std::int64_t local = secs + offset_seconds;
    std::int64_t days = floor_div(local, 86400);
    std::int64_t rem = local - days * 86400;
    LocalDateTime out;
    out.date = civil_from_days(days);
    out.hour = static_cast<unsigned>(rem / 3600);
    out.minute = static_cast<unsigned>((rem / 60) % 60);
    out.second = static_cast<unsigned>(rem % 60);
    out.nanos = frac;
    return out;
}

std::vector<ZonedTime> from_local(const LocalDateTime& local) {
    std::vector<ZonedTime> out;
    if (!is_valid(local.date) || local.hour > 23 || local.minute > 59 || local.second > 59) return out;
    const std::int64_t as_utc = local_seconds_of(local);
    const Instant probe_before = Instant(seconds(as_utc - 86400));
    const Instant probe_after = Instant(seconds(as_utc + 86400));
    std::array<int, 2> offsets = {local_offset_at(probe_before), local_offset_at(probe_after)};
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i == 1 && offsets[1] == offsets[0]) break;
        const int o = offsets[i];
        const Instant t = Instant(seconds(as_utc - o)) + nanoseconds(local.nanos);
        if (local_offset_at(t) == o) out.push_back(ZonedTime{t, o});
    }
    std::sort(out.begin(), out.end(), [](const ZonedTime& a, const ZonedTime& b) { return a.instant < b.instant; });
    return out;
}

std::optional<ZonedTime> from_local_single(const LocalDateTime& local) {
    auto all = from_local(local);
    if (all.size() != 1) return std::nullopt;
    return all.front();
}

std::optional<ZonedTime> start_of_day(const Date& day) {
    auto midnights = from_local(LocalDateTime{day, 0, 0, 0, 0});
    if (!midnights.empty()) return midnights.front();
    if (!is_valid(day)) return std::nullopt;
    // A change skips midnight. The instants whose local time is at or after
    // the day's midnight start at the change, which lies within a day's worth
    // of offsets around midnight read as UTC (offsets stay within +-15 h).
    const std::int64_t midnight = days_from_civil(day) * 86400;
    auto reached = [&](std::int64_t secs) {
        return secs + local_offset_at(Instant(seconds(secs))) >= midnight;
    };
    std::int64_t lo = midnight - 16 * 3600;  // local time still on an earlier day
    std::int64_t hi = midnight + 16 * 3600;  // local time past midnight
    if (reached(lo) || !reached(hi)) return std::nullopt;
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (reached(mid) ? hi : lo) = mid;
    }
    ZonedTime first = to_local(Instant(seconds(hi)));
    if (first.date() != day) return std::nullopt;  // the whole day is skipped
    return first;
}

std::string to_rfc3339_exact(const ZonedTime& t) {
    const std::uint32_t nanos = t.local().nanos;
    const int digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
    return to_rfc3339(t, digits);
}

std::string to_rfc3339(const ZonedTime& t, int fraction_digits) {
    const LocalDateTime l = t.local();
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", l.date.year, l.date.month, l.date.day, l.hour,
                                  l.minute, l.second);
    if (fraction_digits > 0) {
        std::string nanos = fmt::format("{:09}", l.nanos);
        out += '.';
        out += nanos.substr(0, static_cast<std::size_t>(std::min(fraction_digits, 9)));
    }
    out += offset_text(t.offset_seconds, true);
    return out;
}

std::optional<ZonedTime> parse_rfc3339(std::string_view s) {
    int y, mo, d, h, mi, se;
    if (s.size() < 20) return std::nullopt;
    if (!parse_digits(s, 0, 4, y) || s[4] != '-' || !parse_digits(s, 5, 2, mo) || s[7] != '-' ||
        !parse_digits(s, 8, 2, d)) {
        return std::nullopt;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!parse_digits(s, 11, 2, h) || s[13] != ':' || !parse_digits(s, 14, 2, mi) || s[16] != ':' ||
        !parse_digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::uint32_t scale = 100'000'000;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!parse_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !parse_digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    Date date{y, static_cast<unsigned>(mo), static_cast<unsigned>(d)};
    if (!is_valid(date) || h > 23 || mi > 59 || se > 60) return std::nullopt;
    const std::int64_t days = days_from_civil(date);
    if (!within_instant_range(days)) return std::nullopt;  // no instant to give
    if (se == 60) se = 59, nanos = 999'999'999;  // a leap second reads as its last instant before
    std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + se - offset;
    return ZonedTime{Instant(seconds(secs)) + nanoseconds(nanos), offset};
}

std::string format(const ZonedTime& t, std::string_view p) {
    const LocalDateTime l = t.local();
    const unsigned wd = weekday_from_monday(l.date);
    const unsigned hour12 = l.hour % 12 == 0 ? 12 : l.hour % 12;
    std::string out;
    out.reserve(p.size() + 16);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%' || i + 1 >= p.size()) {
            out += p[i];
            continue;
        }
        std::size_t j = i + 1;
        bool no_pad = false;
        if (p[j] == '-' && j + 1 < p.size()) {
            no_pad = true;
            ++j;
        }
        auto num2 = [&](unsigned v) { out += no_pad ? fmt::format("{}", v) : fmt::format("{:02}", v); };
        char c = p[j];
        if (c >= '1' && c <= '9' && j + 1 < p.size() && p[j + 1] == 'f') {
            int digits = c - '0';
            out += fmt::format("{:09}", l.nanos).substr(0, static_cast<std::size_t>(digits));
            i = j + 1;
            continue;
        }
        if (c == ':' && j + 1 < p.size() && p[j + 1] == 'z') {
            out += offset_text(t.offset_seconds, true);
            i = j + 1;
            continue;
        }
        switch (c) {
            case 'Y': out += fmt::format("{:04}", l.date.year); break;
            case 'y': out += fmt::format("{:02}", ((l.date.year % 100) + 100) % 100); break;
            case 'm': num2(l.date.month); break;
            case 'd': num2(l.date.day); break;
            case 'e': out += no_pad ? fmt::format("{}", l.date.day) : fmt::format("{:>2}", l.date.day); break;
            case 'H': num2(l.hour); break;
            case 'I': num2(hour12); break;
            case 'M': num2(l.minute); break;
            case 'S': num2(l.second); break;
            case 'p': out += l.hour < 12 ? "AM" : "PM"; break;
            case 'P': out += l.hour < 12 ? "am" : "pm"; break;
            case 'j': {
                auto doy = days_from_civil(l.date) - days_from_civil(Date{l.date.year, 1, 1}) + 1;
                out += no_pad ? fmt::format("{}", doy) : fmt::format("{:03}", doy);
                break;
            }
            case 'a': out += kWeekdayShort[wd]; break;
            case 'A': out += kWeekdayLong[wd]; break;
            case 'b':
            case 'h': out += kMonthShort[l.date.month - 1]; break;
            case 'B': out += kMonthLong[l.date.month - 1]; break;
            case 'F': out += format_date(l.date); break;
            case 'T': out += fmt::format("{:02}:{:02}:{:02}", l.hour, l.minute, l.second); break;
            case 'R': out += fmt::format("{:02}:{:02}", l.hour, l.minute); break;
            case 'z': out += offset_text(t.offset_seconds, false); break;
            case 'f': out += fmt::format("{:09}", l.nanos); break;
            case 's': out += fmt::format("{}", unix_seconds(t.instant)); break;
            case 'u': out += fmt::format("{}", wd + 1); break;
            case 'w': out += fmt::format("{}", (wd + 1) % 7); break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '%': out += '%'; break;
            default:
                out.append(p.substr(i, j - i + 1));
                break;
        }
        i = j;
    }
    return out;
}

namespace {
class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::system_clock::now(); }
    Mono monotonic() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

std::int64_t unix_millis(Instant t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

std::string now_rfc3339(const Clock& clock) { return to_rfc3339_exact(to_local(clock.now())); }

}  // namespace util::time
