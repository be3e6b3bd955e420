#include "app/tray_status.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "domain/periods.hpp"
#include "reporting/activity_series.hpp"
#include "reporting/daily_performance.hpp"
#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "tracking/watchdog.hpp"

namespace app::tray {
namespace {

// A product that is negative or undefined counts as 0.
double non_negative(double value) { return value > 0 ? value : 0; }

double active_seconds(const TimeSeriesBucket& b) {
    return non_negative(b.active_ratio * (b.tracked_ratio * static_cast<double>(b.bucket_secs)));
}

double goal_share(const TimeSeriesBucket& b) {
    const double sum = b.green_ratio + b.red_ratio;
    return sum > 0 ? std::clamp(b.green_ratio / sum, 0.0, 1.0) : 0.0;
}

}  // namespace

std::string hours_minutes(std::uint64_t seconds) {
    return fmt::format("{}h {}m", seconds / 3600, (seconds % 3600) / 60);
}

std::uint64_t on_desk_seconds(std::span<const TimeSeriesBucket> buckets) {
    double sum = 0;
    for (const auto& b : buckets) sum += active_seconds(b);
    return reporting::daily_performance::round_count(sum);
}

std::uint64_t focus_seconds(std::span<const TimeSeriesBucket> buckets) {
    double sum = 0;
    for (const auto& b : buckets) sum += non_negative(active_seconds(b) * goal_share(b));
    return reporting::daily_performance::round_count(sum);
}

std::uint64_t goal_percentage(std::uint64_t focus, std::uint64_t goal_minutes) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t goal_secs = goal_minutes > kMax / 60 ? kMax : goal_minutes * 60;
    if (goal_secs == 0) return 0;
    const double pct = static_cast<double>(focus) / static_cast<double>(goal_secs) * 100.0;
    return static_cast<std::uint64_t>(std::round(std::clamp(pct, 0.0, 999.0)));
}

std::string title_text(std::string_view base, bool warning) {
    if (!warning) return std::string(base);
    if (base.empty()) return std::string(kWarningSign);
    return fmt::format("{} {}", kWarningSign, base);
}

std::string_view toggle_text(bool is_tracking, bool warning) {
    if (is_tracking) return "Pause Tracking";
    return warning ? "Resume Blocked" : "Resume Tracking";
}

TrayImageKind icon_kind(bool warning, bool is_tracking, bool idle, bool off_task) {
    if (warning) return TrayImageKind::Error;
    if (!is_tracking || idle) return TrayImageKind::Paused;
    return off_task ? TrayImageKind::Unrelated : TrayImageKind::Default;
}

std::optional<double> idle_seconds(platform::InputMonitor& input) {
    using platform::InputEvent;
    std::optional<double> least;
    for (InputEvent e : {InputEvent::key_down, InputEvent::mouse_moved, InputEvent::left_mouse_down,
                         InputEvent::right_mouse_down, InputEvent::scroll_wheel}) {
        const double s = input.seconds_since_last(e);
        if (std::isnan(s)) continue;
        if (!least || s < *least) least = s;
    }
    return least;
}

bool user_idle(platform::InputMonitor& input) {
    const auto idle = idle_seconds(input);
    return !idle || *idle >= kIdleAfterSecs;
}

std::chrono::seconds refresher_pause(platform::InputMonitor& input) {
    return user_idle(input) ? std::chrono::seconds(5) : std::chrono::seconds(1);
}

std::vector<TimeSeriesBucket> today_activity_time_series(const util::time::ZonedTime& now) {
    return TodaySeriesReader().read(now);
}

std::vector<TimeSeriesBucket> TodaySeriesReader::read(const util::time::ZonedTime& now) {
    const auto path = storage::db_path();
    if (!path || !storage::db_health::startup_gate_open()) return {};
    const auto range = domain::periods::period_range("daily", now.date(), now);
    if (!range) return {};
    const auto texts = domain::periods::to_texts(*range);

    std::lock_guard lock(mutex_);
    if (kept_ && (kept_->db != *path || kept_->start != texts.start || kept_->end != texts.end)) kept_.reset();
    try {
        auto db = storage::db_health::open_connection(*path);
        // Of each capture only its time, category and score count here: read
        // just those rather than whole rows with their screen text.
        auto added = storage::capture_repo::classifications_after(db, kept_ ? kept_->last_id : 0, texts.start, texts.end);
        if (added && kept_) {
            auto held = kept_->digest;
            held += added->digest;
            if (held != added->range_digest) {
                // The day's captures changed otherwise than by new ones: read the day again.
                kept_.reset();
                added = storage::capture_repo::classifications_after(db, 0, texts.start, texts.end);
            }
        }
        if (!added) {
            kept_.reset();
            return {};
        }
        // Of each bucket only its figures count here.
        const auto buckets = storage::activity_repo::range_figures(db, texts.start, texts.end);
        if (!buckets) {
            kept_.reset();
            return {};
        }
        if (!kept_) kept_ = Kept{*path, texts.start, texts.end};
        kept_->last_id = added->last_id;
        kept_->digest += added->digest;
        for (auto& v : added->verdicts) {
            if (!v.time) kept_->undated.push_back(kept_->captures.size());
            kept_->captures.push_back(storage::capture_repo::CaptureVerdict{
                .time = v.time ? std::move(*v.time) : util::time::ZonedTime{},
                .llm_category = std::move(v.llm_category),
                .relevance_score = v.relevance_score,
            });
        }
        // A capture without a readable time counts at the time of the read.
        if (!kept_->undated.empty()) {
            const auto at = util::time::to_local(clock_->now());
            for (const std::size_t i : kept_->undated) kept_->captures[i].time = at;
        }
        return reporting::activity_series::build_activity_time_series(range->start, range->end, 300, now, 0,
                                                                      kept_->captures, *buckets);
    } catch (const std::exception&) {
        kept_.reset();
        return {};
    }
}

std::uint64_t working_seconds_today(const util::time::ZonedTime& now) {
    return focus_seconds(today_activity_time_series(now));
}

// --- TrayStatusDisplay ---

TrayStatusDisplay::TrayStatusDisplay(tracking::TrayUiState tray, Sources sources)
    : tray_(std::move(tray)), sources_(std::move(sources)) {
    if (!sources_.clock) sources_.clock = &util::time::system_clock();
    if (!sources_.today_series) {
        sources_.today_series = [reader = std::make_shared<TodaySeriesReader>(*sources_.clock)](
                                    const util::time::ZonedTime& now) { return reader->read(now); };
    }
    if (!sources_.collector_stalled) sources_.collector_stalled = [] { return tracking::COLLECTOR_STALLED.load(); };
    if (!sources_.database_ready) sources_.database_ready = storage::db_health::startup_gate_open;
}

std::uint64_t TrayStatusDisplay::cached_seconds(
    const util::SharedGuarded<tracking::TimeCache>& cache,
    const std::function<std::uint64_t(const std::vector<TimeSeriesBucket>&)>& from) {
    const auto compute = [&] { return from(sources_.today_series(util::time::now_local(*sources_.clock))); };
    if (!sources_.database_ready()) return 0;  // not kept: the next refresh after the check reads
    if (!cache) return compute();
    // The failed mark is ignored; the lock is held while the time is
    // recomputed so that concurrent refreshes compute it once.
    return cache->with_even_if_failed([&](tracking::TimeCache& c) {
        const auto mono = sources_.clock->monotonic();
        if (c.computed_at &&
            std::chrono::duration_cast<std::chrono::seconds>(mono - *c.computed_at).count() <= kCacheFreshSecs) {
            return c.seconds;
        }
        c = tracking::TimeCache{mono, compute()};
        return c.seconds;
    });
}

TrayPicture TrayStatusDisplay::picture(bool is_tracking) {
    const settings::TrayTimeDisplay display = tracking::tray_time_display_or_fallback(tray_);
    const std::uint64_t goal_minutes = tracking::daily_focus_goal_minutes_or_fallback(tray_);

    std::string base;
    switch (display) {
        case settings::TrayTimeDisplay::Off: break;
        case settings::TrayTimeDisplay::FocusTime:
            base = hours_minutes(cached_seconds(tray_.focus_time_cache, [](const auto& b) { return focus_seconds(b); }));
            break;
        case settings::TrayTimeDisplay::OnDeskTime:
            base = hours_minutes(cached_seconds(tray_.desk_time_cache, [](const auto& b) { return on_desk_seconds(b); }));
            break;
        case settings::TrayTimeDisplay::FocusGoalPct: {
            const auto focus = focus_seconds(sources_.today_series(util::time::now_local(*sources_.clock)));
            base = fmt::format("{}%", goal_percentage(focus, goal_minutes));
            break;
        }
    }

    std::call_once(input_once_, [&] {
        if (!sources_.input) sources_.input = platform::system_input_monitor();
    });
    const bool idle = user_idle(*sources_.input);
    const auto flag = [](const util::Flag& f) { return f && f->load(); };
    const bool stalled = sources_.collector_stalled && sources_.collector_stalled();
    const bool warning = flag(tray_.screen_capture_blocked) || flag(tray_.llm_failed) || stalled;

    return TrayPicture{title_text(base, warning), std::string(toggle_text(is_tracking, warning)),
                       icon_kind(warning, is_tracking, idle, flag(tray_.off_task))};
}

void TrayStatusDisplay::update(const platform::desktop::AppHandle& app, bool is_tracking) {
    if (!built_.load()) return;
    TrayPicture next = picture(is_tracking);
    {
        std::lock_guard lock(paint_mutex_);
        if (requested_ == next) return;  // nothing changed: nothing reaches the UI thread
        requested_ = std::move(next);
    }
    paint(app);
}

void TrayStatusDisplay::paint(const platform::desktop::AppHandle& app) {
    // Copied out under its own lock, which is released before the UI work.
    const tracking::MenuItemRef toggle = tracking::toggle_item_or_none(tray_);
    app.with_tray([&](platform::Tray& tray) {
        // The latest picture asked for, whichever call's work runs first.
        std::optional<TrayPicture> latest;
        {
            std::lock_guard lock(paint_mutex_);
            latest = requested_;
        }
        platform::TrayIcon* icon = tray.icon(kTrayIconId);
        if (!latest || !icon) return;
        bool ok = icon->set_title(latest->title).ok();
        ok = icon->set_icon(tray_image(latest->icon)).ok() && ok;
        if (toggle) ok = toggle->set_text(latest->toggle).ok() && ok;
        if (!ok) {
            // The next call tries again.
            std::lock_guard lock(paint_mutex_);
            requested_.reset();
        }
    });
}

void start_tray_refresher(util::Flag tracking, std::function<void(bool)> refresh,
                          std::shared_ptr<platform::InputMonitor> input) {
    std::thread([tracking = std::move(tracking), refresh = std::move(refresh), input = std::move(input)] {
        for (;;) {
            refresh(tracking && tracking->load());
            std::this_thread::sleep_for(input ? refresher_pause(*input) : std::chrono::seconds(5));
        }
    }).detach();
}

}  // namespace app::tray
