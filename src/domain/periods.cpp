#include "domain/periods.hpp"

#include <chrono>

#include <fmt/format.h>

namespace domain::periods {
namespace {

using namespace std::chrono;
using util::time::Date;
using util::time::Instant;
using util::time::ZonedTime;

// Whether `days` whole days from the start of `first` (plus a day on either
// side for offsets and gaps) stay within the instants the clock can hold.
bool representable(const Date& first, std::int64_t days) {
    if (!util::time::is_valid(first)) return false;
    constexpr std::int64_t kMin = duration_cast<seconds>(Instant::min().time_since_epoch()).count() / 86400;
    constexpr std::int64_t kMax = duration_cast<seconds>(Instant::max().time_since_epoch()).count() / 86400;
    const std::int64_t d = util::time::days_from_civil(first);
    return d - 1 > kMin && d + days + 1 < kMax;
}

}  // namespace

PeriodTexts to_texts(const PeriodRange& range) {
    return PeriodTexts{util::time::to_rfc3339_exact(range.start), util::time::to_rfc3339_exact(range.end)};
}

std::int64_t period_days(std::string_view period) {
    if (period == "weekly") return 7;
    if (period == "monthly") return 30;
    return 1;
}

std::int64_t period_seconds(std::string_view period) { return period_days(period) * 86400; }

util::Result<PeriodRange> period_range(std::string_view period, const Date& day, const ZonedTime& fallback) {
    const std::int64_t days = period_days(period);
    if (!representable(day, 1) || !representable(util::time::add_days(day, -(days - 1)), days)) {
        return util::Error{fmt::format("Day out of range: {}", util::time::format_date(day))};
    }
    const Date first = util::time::add_days(day, -(days - 1));
    const ZonedTime start = util::time::start_of_day(first).value_or(fallback);
    return PeriodRange{start, util::time::to_local(start.instant + seconds(days * 86400))};
}

util::Result<Date> shifted_day(const Date& today, std::optional<std::int64_t> shift) {
    const std::int64_t days = shift.value_or(0);
    if (auto day = util::time::add_days_checked(today, days)) return *day;
    return util::Error{fmt::format("Day shift out of range: {}", days)};
}

std::string bucket_start_for_time(const ZonedTime& time) {
    const int offset = time.offset_seconds;
    util::time::LocalDateTime wall = time.local();
    // Takes the wall time back to an instant with `time`'s own offset, when
    // the local clock shows that wall time at that instant.
    auto resolve = [&](const util::time::LocalDateTime& w) -> std::optional<Instant> {
        const std::int64_t local_secs =
            util::time::days_from_civil(w.date) * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
        const Instant t = Instant(seconds(local_secs - offset)) + nanoseconds(w.nanos);
        if (util::time::local_offset_at(t) != offset) return std::nullopt;
        return t;
    };
    std::optional<Instant> floored;
    wall.minute -= wall.minute % 5;
    if ((floored = resolve(wall))) {
        wall.second = 0;
        if ((floored = resolve(wall))) {
            wall.nanos = 0;
            floored = resolve(wall);
        }
    }
    if (!floored) return util::time::to_rfc3339_exact(time);
    return util::time::to_rfc3339_exact(ZonedTime{*floored, offset});
}

util::Result<PeriodRange> day_bounds(const util::time::Date& day, const util::time::Clock& clock) {
    return period_range("daily", day, util::time::now_local(clock));
}

}  // namespace domain::periods
