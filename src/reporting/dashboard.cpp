#include "reporting/dashboard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "domain/capture_classification.hpp"
#include "domain/periods.hpp"
#include "reporting/activity_series.hpp"
#include "reporting/capture_rows.hpp"
#include "reporting/daily_performance.hpp"
#include "settings/app_settings.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "storage/performance_summary_repo.hpp"
#include "storage/tracking_repo.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"

namespace reporting::dashboard {
namespace {

using util::time::Date;
using util::time::ZonedTime;
namespace summaries = storage::performance_summary_repo;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Ends the call with a failure's text (caught at the top of the call).
template <class T>
T need(util::Result<T>&& result) {
    if (!result) throw std::runtime_error(result.error());
    return std::move(result).value();
}
void need(util::Status&& status) {
    if (!status) throw std::runtime_error(status.error());
}

// The reads of one path see one snapshot of the database, so the counts, the
// chart and the screen records agree with each other.
class ReadSnapshot {
public:
    explicit ReadSnapshot(util::sqlite::Connection& db) : db_(db) { db_.exec("BEGIN"); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    ~ReadSnapshot() {
        if (!open_) return;
        try {
            db_.exec("ROLLBACK");
        } catch (const util::sqlite::Error&) {
            // The connection is dropped right after; nothing to keep.
        }
    }
    void end() {
        open_ = false;
        db_.exec("COMMIT");
    }

private:
    util::sqlite::Connection& db_;
    bool open_ = true;
};

// What both paths share.
struct Call {
    util::sqlite::Connection& db;
    const util::time::Clock& clock;
    ZonedTime now;
    Date today;
    Date day;
    std::int64_t shift = 0;
    domain::periods::PeriodRange range;
    domain::periods::PeriodTexts texts;
};

std::uint64_t tracked_seconds(Call& c) {
    const ZonedTime until = c.now.instant < c.range.end.instant ? c.now : c.range.end;
    auto sessions = need(storage::tracking_repo::query_overlap_sessions(c.db, c.texts.start,
                                                                         util::time::to_rfc3339_exact(until)));
    std::int64_t sum = 0;
    for (const auto& s : sessions) sum += storage::tracking_repo::overlap_seconds(s, c.range.start, until);
    return sum > 0 ? static_cast<std::uint64_t>(sum) : 0;
}

// Active and working seconds from the chart buckets, each bucket rounded by
// itself, and the rate.
void add_sums(DashboardResponse& r) {
    using daily_performance::round_count;
    for (const auto& b : r.time_series) {
        const double active =
            std::max(b.active_ratio * std::max(b.tracked_ratio * static_cast<double>(b.bucket_secs), 0.0), 0.0);
        const double both = b.green_ratio + b.red_ratio;
        const double share = both > 0 ? std::clamp(b.green_ratio / both, 0.0, 1.0) : 0.0;
        r.active_seconds = saturating_add(r.active_seconds, round_count(active));
        r.working_seconds = saturating_add(r.working_seconds, round_count(active * share));
    }
    r.performance_rate =
        r.active_seconds > 0
            ? std::min(static_cast<double>(r.working_seconds) / static_cast<double>(r.active_seconds), 1.0)
            : 0.0;
}

void set_work(DashboardResponse& r, const std::vector<std::uint64_t>& totals) {
    r.work.resize(totals.size());
    for (std::size_t i = 0; i < totals.size(); ++i) r.work[i] = totals[i] > r.unrelated[i] ? totals[i] - r.unrelated[i] : 0;
}

void daily_path(Call& c, std::optional<std::uint64_t> requested_bucket_secs, DashboardResponse& r) {
    std::vector<storage::capture_repo::CaptureVerdict> samples;
    std::vector<storage::activity_repo::ActivityBucketRow> buckets;
    BucketStatsMap stats;
    {
        ReadSnapshot snapshot(c.db);
        // Every capture of the span, narrowly: the counts and the chart.
        samples = need(storage::capture_repo::range_classifications(c.db, c.texts.start, c.texts.end, c.clock));
        buckets = need(storage::activity_repo::range_query(c.db, c.texts.start, c.texts.end));
        for (const auto& b : buckets) stats.add(b);
        // Whole rows, newest first, only until the screen records are full.
        need(read_capture_rows(
            c.db, c.texts.start, c.texts.end,
            [&](CaptureReadRow&& row) {
                if (row.timestamp.date() != c.day) return Walk::Continue;
                const std::uint64_t hour = row.timestamp.local().hour;
                const DashboardBucketStats* s = stats.find(domain::periods::bucket_start_for_time(row.timestamp));
                r.logs.push_back(capture_to_log_row(std::move(row), hour, s));
                return r.logs.size() >= kMaxLogRows ? Walk::Stop : Walk::Continue;
            },
            c.clock));
        snapshot.end();
    }
    if (c.day < c.today) need(summaries::ensure_daily_summaries(c.db, c.day, c.day, c.today, c.clock));

    r.labels.reserve(24);
    for (int h = 0; h < 24; ++h) r.labels.push_back(fmt::format("{:02}:00", h));
    std::vector<std::uint64_t> totals(24, 0);
    r.unrelated.assign(24, 0);
    for (const auto& s : samples) {
        const auto local = s.time.local();
        if (local.date != c.day) continue;
        domain::capture_classification::tally_capture_total_and_unrelated(totals, r.unrelated, local.hour,
                                                                          s.llm_category, s.relevance_score);
    }
    set_work(r, totals);
    sort_log_rows(r.logs);

    r.time_series = activity_series::build_activity_time_series(c.range.start, c.range.end,
                                                                chart_bucket_secs(requested_bucket_secs), c.now,
                                                                c.shift, samples, buckets);
    add_sums(r);

    const std::uint64_t goal_secs =
        r.daily_focus_goal_minutes > kMax / 60 ? kMax : r.daily_focus_goal_minutes * 60;
    r.focus_goal_percent =
        goal_secs == 0 ? 0.0
                       : std::clamp(static_cast<double>(r.working_seconds) / static_cast<double>(goal_secs) * 100.0,
                                    0.0, 999.0);
    double risk = 0;
    for (const auto& b : buckets) risk += b.bot_risk_score;
    r.bot_risk_score = buckets.empty() ? 0.0 : risk / static_cast<double>(buckets.size());
}

// The day's weekday ("%a") or day and month ("%d %b") in English.
std::string day_label(const Date& d, bool weekly) {
    const ZonedTime noon_utc{util::time::Instant(std::chrono::seconds(util::time::days_from_civil(d) * 86400 + 43200)),
                             0};
    return util::time::format(noon_utc, weekly ? "%a" : "%d %b");
}

std::uint64_t count_of(std::int64_t stored) { return stored > 0 ? static_cast<std::uint64_t>(stored) : 0; }

void range_path(Call& c, bool weekly, DashboardResponse& r) {
    const std::int64_t n = weekly ? 6 : 29;
    const Date first = util::time::add_days(c.day, -n);
    need(summaries::ensure_daily_summaries(c.db, first, c.day, c.today, c.clock));
    if (weekly) {
        need(summaries::ensure_weekly_summary(c.db, c.day, c.clock));
    } else {
        need(summaries::ensure_monthly_summary(c.db, c.day, c.clock));
    }

    ReadSnapshot snapshot(c.db);
    std::map<std::string, summaries::DailyPerformanceRow, std::less<>> by_day;
    for (auto& row : need(summaries::query_daily_range(c.db, first, c.day))) {
        std::string key = row.day;
        by_day[key] = std::move(row);
    }
    std::optional<daily_performance::DailyMetrics> live;
    if (first <= c.today && c.today <= c.day && c.shift == 0) {
        live = need(daily_performance::compute_live_daily_metrics(c.db, c.today, c.clock));
    }

    double risk = 0;
    for (const auto& [_, row] : by_day) risk += row.bot_risk_score;
    const std::size_t risk_count = by_day.size() + (live ? 1 : 0);
    if (live) risk += live->bot_risk_score;
    r.bot_risk_score = risk_count == 0 ? 0.0 : risk / static_cast<double>(risk_count);

    r.time_series = summaries::build_range_time_series(first, c.day, by_day, c.today, c.shift, live);

    std::vector<std::uint64_t> totals;
    for (std::int64_t i = 0; i <= n; ++i) {
        const Date d = util::time::add_days(first, i);
        r.labels.push_back(day_label(d, weekly));
        std::uint64_t total = 0, unrelated = 0;
        if (c.shift == 0 && d == c.today) {
            if (live) {
                total = live->capture_total;
                unrelated = live->unrelated_capture_total;
            }
        } else if (auto it = by_day.find(util::time::format_date(d)); it != by_day.end()) {
            total = count_of(it->second.capture_total);
            unrelated = count_of(it->second.unrelated_capture_total);
        }
        totals.push_back(total);
        r.unrelated.push_back(unrelated);
    }
    set_work(r, totals);

    // Only today's captures (with live figures) carry bucket statistics.
    std::vector<storage::activity_repo::ActivityBucketRow> today_buckets;
    BucketStatsMap stats;
    if (live) {
        const auto bounds = domain::periods::to_texts(need(daily_performance::day_bounds(c.today, c.clock)));
        today_buckets = need(storage::activity_repo::range_query(c.db, bounds.start, bounds.end));
        for (const auto& b : today_buckets) stats.add(b);
    }
    RangeLogCollector collector(first, n, stats);
    need(read_capture_rows(
        c.db, c.texts.start, c.texts.end, [&](CaptureReadRow&& row) { return collector.add(std::move(row)); },
        c.clock));
    r.logs = std::move(collector).finish();
    snapshot.end();

    add_sums(r);
    r.focus_goal_percent = 0;
}

template <class T, class Write>
void append_list(std::string& out, const std::vector<T>& items, Write write) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        write(out, items[i]);
    }
    out += ']';
}

}  // namespace

std::uint64_t chart_bucket_secs(std::optional<std::uint64_t> requested) {
    return requested ? std::clamp<std::uint64_t>(*requested, 60, 604'800) : 300;
}

std::string to_json(const DashboardResponse& r) {
    using util::json::append_float;
    std::string out;
    out.reserve(4096 + r.logs.size() * 1536 + r.time_series.size() * 256);
    out += "{\"labels\":";
    append_list(out, r.labels, [](std::string& o, const std::string& s) { util::json::append_string(o, s); });
    out += ",\"work\":";
    append_list(out, r.work, [](std::string& o, std::uint64_t v) { util::json::append_integer(o, v); });
    out += ",\"unrelated\":";
    append_list(out, r.unrelated, [](std::string& o, std::uint64_t v) { util::json::append_integer(o, v); });
    out += ",\"time_series\":";
    append_list(out, r.time_series,
                [](std::string& o, const dto::TimeSeriesBucket& b) { dto::append_json(o, b); });
    out += ",\"logs\":";
    append_list(out, r.logs, [](std::string& o, const DashboardLogRow& row) { append_json(o, row); });
    out += ",\"tracked_seconds\":";
    util::json::append_integer(out, r.tracked_seconds);
    out += ",\"active_seconds\":";
    util::json::append_integer(out, r.active_seconds);
    out += ",\"working_seconds\":";
    util::json::append_integer(out, r.working_seconds);
    out += ",\"performance_rate\":";
    append_float(out, r.performance_rate);
    out += ",\"focus_goal_percent\":";
    append_float(out, r.focus_goal_percent);
    out += ",\"daily_focus_goal_minutes\":";
    util::json::append_integer(out, r.daily_focus_goal_minutes);
    out += ",\"bot_risk_score\":";
    append_float(out, r.bot_risk_score);
    out += '}';
    return out;
}

util::Result<DashboardResponse> get_dashboard_data_impl(const DashboardRequest& request,
                                                        const util::time::Clock& clock) {
    const ZonedTime now = util::time::now_local(clock);
    const std::int64_t shift = request.day_shift.value_or(0);
    const Date today = now.date();
    auto shifted = domain::periods::shifted_day(today, request.day_shift);
    if (!shifted) return util::make_error(shifted.error());
    const Date day = *shifted;

    auto path = storage::db_path();
    if (!path) return util::make_error("Home directory not found");
    return util::capture_errors([&] {
        auto db = storage::db_health::open_connection(*path);
        const auto range = need(domain::periods::period_range(request.period, day, now));
        Call c{db, clock, now, today, day, shift, range, domain::periods::to_texts(range)};
        DashboardResponse r;
        r.tracked_seconds = tracked_seconds(c);
        r.daily_focus_goal_minutes = settings::load_app_settings().daily_focus_goal_minutes;
        if (request.period == "weekly" || request.period == "monthly") {
            range_path(c, request.period == "weekly", r);
        } else {
            daily_path(c, request.chart_bucket_secs, r);
        }
        return r;
    });
}

util::Result<DashboardResponse> get_dashboard_data(const DashboardRequest& request, const util::time::Clock& clock) {
    auto result = get_dashboard_data_impl(request, clock);
    if (!result) {
        if (auto path = storage::db_path()) {
            storage::db_health::handle_possible_corruption(*path, result.error(), "get_dashboard_data");
        }
    }
    return result;
}

}  // namespace reporting::dashboard
