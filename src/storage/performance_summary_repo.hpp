#pragma once
// Stored figures of past days and of 7- and 30-day ranges (tables
// daily_performance_summary, weekly_performance_summary,
// monthly_performance_summary), so that the week and month views need not
// recompute every day from the raw rows at every refresh.
//
// - A day's row is computed once (domain::daily_metrics::
//   compute_daily_from_raw over the day's bounds), only for a day before
//   today that has data and figures not all 0; today and later are never
//   stored, and a day without a row is probed again at every call.
// - A range row is the aggregate of the stored daily rows of its days,
//   written when first asked for and rewritten when one of those daily rows
//   was written after it.
// - A write that changes a past day's raw rows drops that day's row and the
//   range rows that cover it (drop_stale_summaries), so the next call
//   computes them again from what is stored now.
//
// Every operation runs on the caller's connection, holds no state, and
// returns SQLite's error text unchanged; nothing is printed.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/daily_metrics.hpp"
#include "domain/time_series.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace util::sqlite {
class Connection;
}

namespace storage::performance_summary_repo {

// One row of daily_performance_summary, fields in column order.
struct DailyPerformanceRow {
    std::string day;  // local "%Y-%m-%d", the key
    std::int64_t tracked_seconds = 0;
    std::int64_t active_seconds = 0;
    std::int64_t working_seconds = 0;
    std::int64_t capture_total = 0;
    std::int64_t unrelated_capture_total = 0;
    double tracked_ratio = 0;
    double untracked_ratio = 0;
    double active_ratio = 0;
    double green_ratio = 0;
    double red_ratio = 0;
    std::int64_t activity_count = 0;
    double bot_risk_score = 0;
    std::string updated_at;  // RFC 3339 time the row was computed
    friend bool operator==(const DailyPerformanceRow&, const DailyPerformanceRow&) = default;
};

// One row of weekly_performance_summary (week_end_day, week_start_day, ...)
// or monthly_performance_summary (range_end_day, range_start_day, ...).
struct RangePerformanceRow {
    std::string end_day;    // the key; the range is the 7 or 30 days ending here
    std::string start_day;  // end_day - 6 or - 29 days
    std::uint64_t tracked_seconds = 0;
    std::uint64_t active_seconds = 0;
    std::uint64_t working_seconds = 0;
    std::uint64_t capture_total = 0;
    std::uint64_t unrelated_capture_total = 0;
    double bot_risk_score = 0;
    std::string updated_at;  // RFC 3339, or empty when written without daily rows
    friend bool operator==(const RangePerformanceRow&, const RangePerformanceRow&) = default;
};

using domain::daily_metrics::DailyMetrics;

// Field-by-field copies (a negative stored count reads as 0).
DailyMetrics to_metrics(const DailyPerformanceRow& row);
DailyPerformanceRow from_metrics(const DailyMetrics& metrics, std::string updated_at);

// The stored daily rows with first <= day <= last, ascending. Every column
// must hold its type (an integer is accepted for a real); anything else, or
// NULL, fails the read.
util::Result<std::vector<DailyPerformanceRow>> query_daily_range(util::sqlite::Connection& db,
                                                                 const util::time::Date& first,
                                                                 const util::time::Date& last);

// Computes and stores, for each day from first to last before `today`, the
// row of a day that has none yet, whose bounds (domain::periods::
// day_bounds) hold an activity bucket or a capture, and whose tracked and
// active seconds, capture total and activity count are not all 0. A failing
// probe counts as no data. The first failure to read a stored row, read the
// raw rows or store a row ends the call with its text; rows stored before it
// stay. First after last does nothing. `clock` gives the present and the
// rows' updated_at.
util::Status ensure_daily_summaries(util::sqlite::Connection& db, const util::time::Date& first,
                                    const util::time::Date& last, const util::time::Date& today,
                                    const util::time::Clock& clock = util::time::system_clock());

// The stored weekly (7 days) or monthly (30 days) row ending at `end_day`:
// returned as stored unless it is missing or stale (is_range_stale against
// the stored daily rows of its days), else aggregated from those rows,
// stored with both days set and returned.
util::Result<RangePerformanceRow> ensure_weekly_summary(util::sqlite::Connection& db, const util::time::Date& end_day,
                                                        const util::time::Clock& clock = util::time::system_clock());
util::Result<RangePerformanceRow> ensure_monthly_summary(util::sqlite::Connection& db,
                                                         const util::time::Date& end_day,
                                                         const util::time::Clock& clock = util::time::system_clock());

// True when some daily row was computed after `stored_updated_at`: the times
// compare as instants (so a change of offset between the two writes does
// not hide a later row); an empty or unreadable time is the oldest. False
// without daily rows.
bool is_range_stale(std::string_view stored_updated_at, std::span<const DailyPerformanceRow> daily_rows);

// Sums of the five counts (stopping at the largest value instead of
// wrapping; a negative stored count adds 0), the mean bot-risk score of the
// rows present, end and start day from the last and first row, updated_at
// now. No rows: empty days, zeros and an empty updated_at.
RangePerformanceRow aggregate_daily_rows(std::span<const DailyPerformanceRow> daily_rows,
                                         const util::time::Clock& clock = util::time::system_clock());

// One chart bucket of 86,400 s per day from first to last (at least the
// first day): each from the stored row of its "%Y-%m-%d" key, or from zero
// metrics. With day_shift 0 the day that is today is the current bucket and
// uses `live` when given. Hour labels follow the span (days - 1).
std::vector<domain::time_series::TimeSeriesBucket> build_range_time_series(
    const util::time::Date& first, const util::time::Date& last,
    const std::map<std::string, DailyPerformanceRow, std::less<>>& rows_by_day, const util::time::Date& today,
    std::int64_t day_shift, const std::optional<DailyMetrics>& live);

// --- keeping stored days in step with later writes ---

// The days before `today` whose stored figures a raw row keyed by
// `time_text` (a capture's timestamp or a bucket's start) can change: those
// whose day bounds, as text, hold it. Empty for an unreadable time and for
// every ordinary write of today, so such writes cost no statement.
std::vector<util::time::Date> days_touched_by(std::string_view time_text, const util::time::Date& today,
                                              const util::time::Clock& clock = util::time::system_clock());
// The same for many writes at once (ascending, each day once).
std::vector<util::time::Date> days_touched_by(std::span<const std::string_view> time_texts,
                                              const util::time::Date& today,
                                              const util::time::Clock& clock = util::time::system_clock());

// Deletes the daily rows of `days` and the weekly and monthly rows whose
// ranges cover any of them. Does nothing for no days.
util::Status drop_stale_summaries(util::sqlite::Connection& db, std::span<const util::time::Date> days);

}  // namespace storage::performance_summary_repo
