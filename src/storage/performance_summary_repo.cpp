#include "storage/performance_summary_repo.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "domain/periods.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "util/sqlite.hpp"

namespace storage::performance_summary_repo {
namespace {

using util::sqlite::Connection;
using util::sqlite::finite_or_zero;
using util::sqlite::Statement;
using util::time::Date;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr const char* kDailyColumns =
    "day, tracked_seconds, active_seconds, working_seconds, capture_total, unrelated_capture_total, "
    "tracked_ratio, untracked_ratio, active_ratio, green_ratio, red_ratio, activity_count, bot_risk_score, "
    "updated_at";

// The two range tables differ only in their names and day columns.
struct RangeTable {
    std::string select;
    std::string upsert;
    std::int64_t days;
};

RangeTable range_table(std::string_view table, std::string_view end_column, std::string_view start_column,
                       std::int64_t days) {
    return RangeTable{
        fmt::format("SELECT {1}, {2}, tracked_seconds, active_seconds, working_seconds, "
                    "capture_total, unrelated_capture_total, bot_risk_score, updated_at "
                    "FROM {0} WHERE {1} = ?1",
                    table, end_column, start_column),
        fmt::format("INSERT INTO {0} ({1}, {2}, tracked_seconds, active_seconds, "
                    "working_seconds, capture_total, unrelated_capture_total, bot_risk_score, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                    "ON CONFLICT({1}) DO UPDATE SET "
                    "{2} = excluded.{2}, "
                    "tracked_seconds = excluded.tracked_seconds, "
                    "active_seconds = excluded.active_seconds, "
                    "working_seconds = excluded.working_seconds, "
                    "capture_total = excluded.capture_total, "
                    "unrelated_capture_total = excluded.unrelated_capture_total, "
                    "bot_risk_score = excluded.bot_risk_score, "
                    "updated_at = excluded.updated_at",
                    table, end_column, start_column),
        days};
}

const RangeTable& weekly_table() {
    static const RangeTable t = range_table("weekly_performance_summary", "week_end_day", "week_start_day", 7);
    return t;
}

const RangeTable& monthly_table() {
    static const RangeTable t = range_table("monthly_performance_summary", "range_end_day", "range_start_day", 30);
    return t;
}

DailyPerformanceRow read_daily(const Statement& st) {
    return DailyPerformanceRow{
        .day = st.text(0),
        .tracked_seconds = st.int64(1),
        .active_seconds = st.int64(2),
        .working_seconds = st.int64(3),
        .capture_total = st.int64(4),
        .unrelated_capture_total = st.int64(5),
        .tracked_ratio = st.real(6),
        .untracked_ratio = st.real(7),
        .active_ratio = st.real(8),
        .green_ratio = st.real(9),
        .red_ratio = st.real(10),
        .activity_count = st.int64(11),
        .bot_risk_score = st.real(12),
        .updated_at = st.text(13),
    };
}

RangePerformanceRow read_range(const Statement& st) {
    return RangePerformanceRow{
        .end_day = st.text(0),
        .start_day = st.text(1),
        .tracked_seconds = st.uint64(2),
        .active_seconds = st.uint64(3),
        .working_seconds = st.uint64(4),
        .capture_total = st.uint64(5),
        .unrelated_capture_total = st.uint64(6),
        .bot_risk_score = st.real(7),
        .updated_at = st.text(8),
    };
}

std::uint64_t count_of(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

// A count for a signed column: the largest signed value at most.
std::int64_t signed_count(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// A day's figures in the other record type, the counts through `count`.
template <class To, class From, class Count>
To convert_figures(const From& from, Count count) {
    To to;
    to.day = from.day;
    to.tracked_seconds = count(from.tracked_seconds);
    to.active_seconds = count(from.active_seconds);
    to.working_seconds = count(from.working_seconds);
    to.capture_total = count(from.capture_total);
    to.unrelated_capture_total = count(from.unrelated_capture_total);
    to.tracked_ratio = from.tracked_ratio;
    to.untracked_ratio = from.untracked_ratio;
    to.active_ratio = from.active_ratio;
    to.green_ratio = from.green_ratio;
    to.red_ratio = from.red_ratio;
    to.activity_count = count(from.activity_count);
    to.bot_risk_score = from.bot_risk_score;
    return to;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::string now_text(const util::time::Clock& clock) { return util::time::to_rfc3339_exact(util::time::now_local(clock)); }

// An updated_at as an instant; empty or unreadable text is the oldest.
util::time::Instant written_at(std::string_view text) {
    auto parsed = util::time::parse_rfc3339(text);
    return parsed ? parsed->instant : util::time::Instant::min();
}

bool probe(Connection& db, const char* sql, const std::string& start, const std::string& end) {
    try {
        auto st = db.prepare(sql);
        st.bind_all(start, end);
        return st.step();
    } catch (const util::sqlite::Error&) {
        return false;  // a failing probe counts as no data
    }
}

util::Result<RangePerformanceRow> ensure_range(Connection& db, const RangeTable& table, const Date& end_day,
                                               const util::time::Clock& clock) {
    const Date start_day = util::time::add_days(end_day, -(table.days - 1));
    auto daily = query_daily_range(db, start_day, end_day);
    if (!daily) return util::Error{daily.error()};
    auto stored = util::capture_errors([&] {
        auto st = db.prepare(table.select);
        st.bind(1, util::time::format_date(end_day));
        return st.step() ? std::optional<RangePerformanceRow>(read_range(st)) : std::nullopt;
    });
    if (!stored) return util::Error{stored.error()};
    if (*stored && !is_range_stale((*stored)->updated_at, *daily)) return **stored;

    RangePerformanceRow row = aggregate_daily_rows(*daily, clock);
    row.end_day = util::time::format_date(end_day);
    row.start_day = util::time::format_date(start_day);
    auto written = util::capture_errors([&] {
        auto st = db.prepare(table.upsert);
        st.bind_all(row.end_day, row.start_day, signed_count(row.tracked_seconds), signed_count(row.active_seconds),
                    signed_count(row.working_seconds), signed_count(row.capture_total),
                    signed_count(row.unrelated_capture_total), finite_or_zero(row.bot_risk_score), row.updated_at);
        st.execute();
    });
    if (!written) return util::Error{written.error()};
    row.bot_risk_score = finite_or_zero(row.bot_risk_score);
    return row;
}

}  // namespace

DailyMetrics to_metrics(const DailyPerformanceRow& r) { return convert_figures<DailyMetrics>(r, count_of); }

DailyPerformanceRow from_metrics(const DailyMetrics& m, std::string updated_at) {
    auto row = convert_figures<DailyPerformanceRow>(m, signed_count);
    row.updated_at = std::move(updated_at);
    return row;
}

util::Result<std::vector<DailyPerformanceRow>> query_daily_range(Connection& db, const Date& first,
                                                                 const Date& last) {
    return util::capture_errors([&] {
        auto st = db.prepare(std::string("SELECT ") + kDailyColumns +
                             " FROM daily_performance_summary WHERE day >= ?1 AND day <= ?2 ORDER BY day ASC");
        st.bind_all(util::time::format_date(first), util::time::format_date(last));
        std::vector<DailyPerformanceRow> rows;
        while (st.step()) rows.push_back(read_daily(st));
        return rows;
    });
}

util::Status ensure_daily_summaries(Connection& db, const Date& first, const Date& last, const Date& today,
                                    const util::time::Clock& clock) {
    if (first > last) return {};
    return util::capture_errors([&] {
        auto stored = db.prepare(std::string("SELECT ") + kDailyColumns +
                                 " FROM daily_performance_summary WHERE day = ?1");
        for (Date day = first; day <= last; day = util::time::add_days(day, 1)) {
            if (day >= today) continue;
            const std::string key = util::time::format_date(day);
            stored.reset();
            stored.bind(1, key);
            if (stored.step()) {
                read_daily(stored);  // a row that does not read fails the call
                continue;
            }
            auto bounds = domain::periods::day_bounds(day, clock);
            if (!bounds) continue;  // a day at the edge of time has no data
            const auto texts = domain::periods::to_texts(*bounds);
            if (!probe(db, "SELECT 1 FROM activity_buckets_5m WHERE bucket_start >= ?1 AND bucket_start < ?2 LIMIT 1",
                       texts.start, texts.end) &&
                !probe(db, "SELECT 1 FROM capture_classifications WHERE timestamp >= ?1 AND timestamp < ?2 LIMIT 1",
                       texts.start, texts.end)) {
                continue;
            }
            const auto buckets = util::or_throw(activity_repo::range_figures(db, texts.start, texts.end));
            const auto captures =
                util::or_throw(capture_repo::range_classifications(db, texts.start, texts.end, clock));
            const DailyMetrics m = domain::daily_metrics::compute_daily_from_raw(day, buckets, captures, clock);
            if (m.tracked_seconds == 0 && m.active_seconds == 0 && m.capture_total == 0 && m.activity_count == 0) {
                continue;
            }
            const DailyPerformanceRow row = from_metrics(m, now_text(clock));
            auto insert = db.prepare(std::string("INSERT INTO daily_performance_summary (") + kDailyColumns +
                                     ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                                     "ON CONFLICT(day) DO UPDATE SET "
                                     "tracked_seconds = excluded.tracked_seconds, "
                                     "active_seconds = excluded.active_seconds, "
                                     "working_seconds = excluded.working_seconds, "
                                     "capture_total = excluded.capture_total, "
                                     "unrelated_capture_total = excluded.unrelated_capture_total, "
                                     "tracked_ratio = excluded.tracked_ratio, "
                                     "untracked_ratio = excluded.untracked_ratio, "
                                     "active_ratio = excluded.active_ratio, "
                                     "green_ratio = excluded.green_ratio, "
                                     "red_ratio = excluded.red_ratio, "
                                     "activity_count = excluded.activity_count, "
                                     "bot_risk_score = excluded.bot_risk_score, "
                                     "updated_at = excluded.updated_at");
            insert.bind_all(row.day, row.tracked_seconds, row.active_seconds, row.working_seconds, row.capture_total, row.unrelated_capture_total,
                            finite_or_zero(row.tracked_ratio), finite_or_zero(row.untracked_ratio),
                            finite_or_zero(row.active_ratio), finite_or_zero(row.green_ratio),
                            finite_or_zero(row.red_ratio), row.activity_count, finite_or_zero(row.bot_risk_score),
                            row.updated_at);
            insert.execute();
        }
    });
}

util::Result<RangePerformanceRow> ensure_weekly_summary(Connection& db, const Date& end_day,
                                                        const util::time::Clock& clock) {
    return ensure_range(db, weekly_table(), end_day, clock);
}

util::Result<RangePerformanceRow> ensure_monthly_summary(Connection& db, const Date& end_day,
                                                         const util::time::Clock& clock) {
    return ensure_range(db, monthly_table(), end_day, clock);
}

bool is_range_stale(std::string_view stored_updated_at, std::span<const DailyPerformanceRow> daily_rows) {
    if (daily_rows.empty()) return false;
    util::time::Instant newest = util::time::Instant::min();
    for (const auto& r : daily_rows) newest = std::max(newest, written_at(r.updated_at));
    return newest > written_at(stored_updated_at);
}

RangePerformanceRow aggregate_daily_rows(std::span<const DailyPerformanceRow> rows, const util::time::Clock& clock) {
    RangePerformanceRow out;
    if (rows.empty()) return out;
    out.end_day = rows.back().day;
    out.start_day = rows.front().day;
    double score = 0;
    for (const auto& r : rows) {
        out.tracked_seconds = saturating_add(out.tracked_seconds, count_of(r.tracked_seconds));
        out.active_seconds = saturating_add(out.active_seconds, count_of(r.active_seconds));
        out.working_seconds = saturating_add(out.working_seconds, count_of(r.working_seconds));
        out.capture_total = saturating_add(out.capture_total, count_of(r.capture_total));
        out.unrelated_capture_total = saturating_add(out.unrelated_capture_total, count_of(r.unrelated_capture_total));
        score += r.bot_risk_score;
    }
    out.bot_risk_score = score / static_cast<double>(rows.size());
    out.updated_at = now_text(clock);
    return out;
}

std::vector<domain::time_series::TimeSeriesBucket> build_range_time_series(
    const Date& first, const Date& last, const std::map<std::string, DailyPerformanceRow, std::less<>>& rows_by_day,
    const Date& today, std::int64_t day_shift, const std::optional<DailyMetrics>& live) {
    const std::int64_t span =
        std::max<std::int64_t>(util::time::days_from_civil(last) - util::time::days_from_civil(first), 0);
    std::vector<domain::time_series::TimeSeriesBucket> out;
    out.reserve(static_cast<std::size_t>(span + 1));
    for (std::int64_t i = 0; i <= span; ++i) {
        const Date day = util::time::add_days(first, i);
        const std::string key = util::time::format_date(day);
        const bool current = day_shift == 0 && day == today;
        DailyMetrics metrics;
        if (current && live) {
            metrics = *live;
        } else if (auto it = rows_by_day.find(key); it != rows_by_day.end()) {
            metrics = to_metrics(it->second);
        } else {
            metrics = domain::daily_metrics::zero_metrics(day);
        }
        out.push_back(domain::daily_metrics::daily_metrics_to_time_series_bucket(
            metrics, day, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(span), current));
    }
    return out;
}

std::vector<Date> days_touched_by(std::span<const std::string_view> time_texts, const Date& today,
                                  const util::time::Clock& clock) {
    std::map<Date, std::optional<domain::periods::PeriodTexts>> bounds_of;
    auto bounds = [&](const Date& day) -> const std::optional<domain::periods::PeriodTexts>& {
        auto [it, inserted] = bounds_of.try_emplace(day);
        if (inserted) {
            if (auto b = domain::periods::day_bounds(day, clock)) it->second = domain::periods::to_texts(*b);
        }
        return it->second;
    };
    std::set<Date> touched;
    for (std::string_view text : time_texts) {
        if (text.size() < 10) continue;
        auto written_day = util::time::parse_date(text.substr(0, 10));
        if (!written_day || !util::time::parse_rfc3339(text)) continue;
        // A day's bounds as text start with its own date and end on it or
        // the next, so only the written day and the one before can hold it.
        for (const Date day : {util::time::add_days(*written_day, -1), *written_day}) {
            if (day >= today) continue;
            const auto& b = bounds(day);
            if (b && b->start <= text && text < b->end) touched.insert(day);
        }
    }
    return {touched.begin(), touched.end()};
}

std::vector<Date> days_touched_by(std::string_view time_text, const Date& today, const util::time::Clock& clock) {
    return days_touched_by(std::span<const std::string_view>(&time_text, 1), today, clock);
}

util::Status drop_stale_summaries(Connection& db, std::span<const Date> days) {
    if (days.empty()) return {};
    return util::capture_errors([&] {
        auto daily = db.prepare("DELETE FROM daily_performance_summary WHERE day = ?1");
        auto weekly = db.prepare(
            "DELETE FROM weekly_performance_summary WHERE week_end_day >= ?1 AND week_end_day <= ?2");
        auto monthly = db.prepare(
            "DELETE FROM monthly_performance_summary WHERE range_end_day >= ?1 AND range_end_day <= ?2");
        for (const Date& day : days) {
            const std::string key = util::time::format_date(day);
            daily.reset();
            daily.bind(1, key).execute();
            weekly.reset();
            weekly.bind_all(key, util::time::format_date(util::time::add_days(day, weekly_table().days - 1))).execute();
            monthly.reset();
            monthly.bind_all(key, util::time::format_date(util::time::add_days(day, monthly_table().days - 1))).execute();
        }
    });
}

}  // namespace storage::performance_summary_repo
