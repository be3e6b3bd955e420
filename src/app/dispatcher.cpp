#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include "app/desktop.hpp"
#include "app/save_app_settings.hpp"
#include "app/tray_menu.hpp"
#include "capture/screenshots_folder.hpp"
#include "reporting/capture_detail.hpp"
#include "reporting/dashboard.hpp"
#include "reporting/report_commands.hpp"
#include "reporting/report_generation.hpp"
#include "storage/capture_log.hpp"
#include "storage/db_health.hpp"
#include "tracking/hooks.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/tracking_status.hpp"
#include "tracking/window_activity.hpp"

namespace app::dispatcher {
namespace {

using util::json::Value;

util::Result<Args::Decoded> decode_value(Kind kind, const Value& v) {
    auto lift = [](auto r) -> util::Result<Args::Decoded> {
        if (!r) return util::make_error(r.error());
        return Args::Decoded(std::move(r).value());
    };
    switch (kind) {
        case Kind::Text: return lift(util::json::read_string(v));
        case Kind::Bool: return lift(util::json::read_bool(v));
        case Kind::I64: return lift(util::json::read_i64(v));
        case Kind::U64: return lift(util::json::read_u64(v));
        case Kind::AppSettingsRecord: return lift(settings::app_settings_from_json(v));
        case Kind::AiSettingsRecord: return lift(settings::ai_settings_from_json(v));
    }
    return util::make_error("unknown argument kind");
}

// --- the handlers of the commands that exist ---

Answer get_app_settings(const Args&, const Context&) { return settings::get_app_settings_json(); }

Answer save_app_settings_command(const Args& args, const Context& ctx) {
    auto& m = *ctx.managed;
    // The save runs under the settings-file lock, which the UI thread also
    // takes to store a window size; the tray's changes wait for the UI
    // thread, so they run once the lock is released (the answer follows them).
    std::optional<settings::TrayTimeDisplay> display;
    util::Status saved;
    {
        std::lock_guard lock(settings::settings_file_lock());
        const TrayHooks note{[&](settings::TrayTimeDisplay d) { display = d; }, {}};
        saved = app::save_app_settings(args.app_settings("payload"), *m.user_goal, *m.screenshot_interval_secs,
                                       m.store_screenshots, m.capture_cache_ttl_secs, m.is_tracking, &m.tray_state,
                                       note);
    }
    if (saved && display) {
        tray::sync_tray_time_menu_checks(ctx.app, m.tray_state, *display);
        if (m.hooks) m.hooks->refresh_tray(ctx.app, m.is_tracking && m.is_tracking->load());
    }
    return status_answer(saved);
}

Answer get_ai_settings(const Args&, const Context& ctx) { return settings::get_ai_settings_json(*ctx.secrets); }

Answer save_ai_settings_command(const Args& args, const Context& ctx) {
    return status_answer(
        settings::save_ai_settings(args.ai_settings("payload"), *ctx.managed->ai_settings, *ctx.secrets));
}

Answer get_db_health(const Args&, const Context&) { return storage::db_health::get_db_health_json(); }

Answer get_capture_logs(const Args& args, const Context&) {
    return storage::capture_log::get_capture_logs_json(args.opt_u64("limit"));
}

// The tray refresh through its hook (empty until the tray exists).
permissions::TrayRefresh tray_refresh(const ManagedValues& m) {
    return [hooks = m.hooks](const platform::desktop::AppHandle& app, bool tracking) { hooks->refresh_tray(app, tracking); };
}

Answer get_screen_capture_permission_status(const Args&, const Context& ctx) {
    auto& m = *ctx.managed;
    const permissions::CaptureFlags flags{m.tray_state.screen_capture_blocked, m.tray_state.capture_settings_error,
                                          m.tray_state.capture_transient};
    return json_answer(permissions::to_json(permissions::get_screen_capture_permission_status(
        ctx.app, *m.permission_notifier, flags, m.is_tracking->load(), tray_refresh(m))));
}

Answer open_screen_recording_settings(const Args&, const Context&) {
    return status_answer(permissions::open_screen_recording_settings());
}

Answer get_llm_classification_error_status(const Args&, const Context& ctx) {
    auto& m = *ctx.managed;
    return json_answer(llm_classification::to_json(llm_classification::get_llm_classification_error_status(
        ctx.app, *m.llm_notifier, m.is_tracking->load(), tray_refresh(m))));
}

Answer get_tracking_status(const Args&, const Context& ctx) {
    const auto& m = *ctx.managed;
    return json_answer(to_json(tracking::tracking_status_from_flags(m.is_tracking, m.tray_state, *ctx.screen_access)));
}

Answer set_tracking_status_command(const Args& args, const Context& ctx) {
    const auto& m = *ctx.managed;
    return json_answer(
        to_json(tracking::set_tracking_status(ctx.app, m.is_tracking, m.tray_state, args.boolean("tracking"),
                                              tracking::TrackingServices{*m.hooks, *ctx.screen_access, *ctx.clock})));
}

Answer get_tracking_sessions(const Args& args, const Context& ctx) {
    auto items = tracking::get_tracking_sessions(args.text("period"), args.opt_i64("dayShift"), *ctx.clock);
    if (!items) return util::make_error(items.error());
    return json_answer(to_json(*items));
}

Answer get_window_activities(const Args& args, const Context& ctx) {
    auto items = tracking::get_window_activities({args.text("period"), args.opt_i64("dayShift"), args.opt_u64("limit"),
                                                  args.opt_text("appFilter"), args.opt_bool("unrelatedOnly")},
                                                 *ctx.clock);
    if (!items) return util::make_error(items.error());
    return json_answer(to_json(*items));
}

// --- the screenshots folder ---

namespace shots = capture::screenshots_folder;

Answer text_answer(const util::Result<std::string>& text) {
    if (!text) return util::make_error(text.error());
    return json_answer(util::json::Value(*text));
}

Answer stats_answer(const util::Result<shots::ScreenCacheStats>& stats) {
    if (!stats) return util::make_error(stats.error());
    return json_answer(shots::to_json(*stats));
}

Answer get_screen_cache_stats(const Args&, const Context&) { return stats_answer(shots::get_screen_cache_stats()); }
Answer clear_screen_cache(const Args&, const Context&) { return stats_answer(shots::clear_screen_cache()); }
Answer get_screenshots_dir(const Args&, const Context&) { return text_answer(shots::get_screenshots_dir()); }
Answer open_screenshots_folder(const Args&, const Context&) { return status_answer(shots::open_screenshots_folder()); }
Answer open_screenshot(const Args& args, const Context&) { return status_answer(shots::open_screenshot(args.text("path"))); }
Answer get_screenshot_data_url(const Args& args, const Context&) {
    return text_answer(shots::get_screenshot_data_url(args.text("path")));
}

Answer get_dashboard_data(const Args& args, const Context& ctx) {
    auto response = reporting::dashboard::get_dashboard_data(
        {args.text("period"), args.opt_i64("dayShift"), args.opt_u64("chartBucketSecs")}, *ctx.clock);
    if (!response) return util::make_error(response.error());
    return reporting::dashboard::to_json(*response);
}

Answer get_activity_capture_detail(const Args& args, const Context& ctx) {
    auto detail = reporting::capture_detail::get_activity_capture_detail(
        args.text("timestamp"), args.text("app"), args.text("windowTitle"), *ctx.clock);
    if (!detail) return util::make_error(detail.error());
    return *detail ? json_answer(reporting::capture_detail::to_json(**detail)) : null_answer();
}

Answer report_answer(const util::Result<report_commands::ReportDto>& report) {
    if (!report) return util::make_error(report.error());
    return json_answer(report_commands::to_json(*report));
}

Answer get_report(const Args& args, const Context&) {
    return report_answer(report_commands::get_report(args.i64("reportId")));
}

Answer list_reports(const Args&, const Context&) {
    auto reports = report_commands::list_reports();
    if (!reports) return util::make_error(reports.error());
    util::json::Ordered out = util::json::Ordered::array();
    for (const auto& r : *reports) out.push_back(report_commands::to_json(r));
    return json_answer(out);
}

Answer delete_report(const Args& args, const Context&) {
    return status_answer(report_commands::delete_report(args.i64("reportId")));
}

Answer open_share_url(const Args& args, const Context&) {
    return status_answer(report_commands::open_share_url(args.text("url")));
}

Answer save_report_pdf(const Args& args, const Context&) {
    return text_answer(report_commands::save_report_pdf(args.text("fileName"), args.text("base64Data")));
}

// --- report generation and publishing (background tasks) ---

Answer share_report(const Args& args, const Context& ctx) {
    return report_answer(report_commands::share_report(args.i64("reportId"), *ctx.clock));
}

Answer generate_daily_report(const Args& args, const Context& ctx) {
    return report_answer(
        report_commands::generate_daily_report(args.text("day"), *ctx.managed->ai_settings, {.clock = ctx.clock}));
}

Answer generate_weekly_report(const Args& args, const Context& ctx) {
    return report_answer(report_commands::generate_weekly_report(args.text("dayInWeek"), *ctx.managed->ai_settings,
                                                                 {.clock = ctx.clock}));
}

}  // namespace

std::shared_ptr<ManagedValues> managed_values(const SharedState& shared) {
    auto m = std::make_shared<ManagedValues>();
    m->is_tracking = shared.flags.tracking;
    m->tray_state = shared.tray;
    m->ai_settings = shared.ai_settings;
    m->user_goal = shared.goal;
    m->screenshot_interval_secs = shared.capture_interval_secs;
    m->store_screenshots = shared.store_screenshots;
    m->capture_cache_ttl_secs = shared.capture_cache_ttl;
    m->permission_notifier = shared.permission_notifier;
    m->llm_notifier = shared.llm_notifier;
    m->hooks = shared.hooks ? shared.hooks : std::make_shared<const tracking::Hooks>();
    return m;
}

util::Result<Args> decode(std::string_view command, const std::vector<Param>& params, const Value& args) {
    static const Value kEmpty = Value::object();
    const Value& object = args.is_object() ? args : kEmpty;
    Args out;
    for (const auto& p : params) {
        auto it = object.find(p.key);
        if (it == object.end() || (p.optional && it->is_null())) {
            if (p.optional) {
                out.set(p.key, std::monostate{});
                continue;
            }
            return util::make_error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                                p.key, command, command, p.key));
        }
        auto decoded = decode_value(p.kind, *it);
        if (!decoded) {
            return util::make_error(
                fmt::format("invalid args `{}` for command `{}`: {}", p.key, command, decoded.error()));
        }
        out.set(p.key, std::move(decoded).value());
    }
    return out;
}

Handler not_available(std::string name) {
    return [name = std::move(name)](const Args&, const Context&) -> Answer {
        return util::make_error("not available yet: " + name);
    };
}

Answer null_answer() { return std::string("null"); }
Answer json_answer(const util::json::Ordered& value) { return util::json::dump_compact(value); }
Answer json_answer(const util::json::Value& value) { return util::json::dump_compact(value); }
Answer status_answer(const util::Status& status) {
    if (!status) return util::make_error(status.error());
    return null_answer();
}

std::vector<Entry> command_table() {
    constexpr auto S = Mode::Sync;
    constexpr auto A = Mode::Async;
    constexpr bool opt = true;
    constexpr auto no_db = Lane::NoDb;
    const Param period{"period", Kind::Text};
    const Param day_shift{"dayShift", Kind::I64, opt};
    const Param report_id{"reportId", Kind::I64};
    const Param path{"path", Kind::Text};

    // Each subsystem replaces the entries of its commands as it joins. A
    // command marked no_db opens no database connection itself; the tray
    // refresh that some of them make reads the database only once the
    // start-up check is done, never waiting for it. "get_db_health" waits
    // for that check, whose outcome it tells, so it stays with the database
    // commands, where its wait holds up no quick command. "get_capture_logs"
    // may wait while another program writes the log: its calls run on
    // threads of their own.
    std::vector<Entry> table = {
        {"get_app_settings", S, {}, get_app_settings, no_db},
        {"save_app_settings", S, {{"payload", Kind::AppSettingsRecord}}, save_app_settings_command, no_db},
        {"get_ai_settings", S, {}, get_ai_settings, no_db},
        {"save_ai_settings", S, {{"payload", Kind::AiSettingsRecord}}, save_ai_settings_command, no_db},
        {"get_db_health", S, {}, get_db_health},
        {"get_capture_logs", S, {{"limit", Kind::U64, opt}}, get_capture_logs, Lane::OwnThread},
        {"get_tracking_status", S, {}, get_tracking_status, no_db},
        {"set_tracking_status", S, {{"tracking", Kind::Bool}}, set_tracking_status_command},
        {"get_tracking_sessions", S, {period, day_shift}, get_tracking_sessions},
        {"get_window_activities",
         S,
         {period, day_shift, {"limit", Kind::U64, opt}, {"appFilter", Kind::Text, opt}, {"unrelatedOnly", Kind::Bool, opt}},
         get_window_activities},
        {"get_screen_capture_permission_status", S, {}, get_screen_capture_permission_status, no_db},
        {"open_screen_recording_settings", S, {}, open_screen_recording_settings, no_db},
        {"get_screen_cache_stats", S, {}, get_screen_cache_stats, no_db},
        {"clear_screen_cache", S, {}, clear_screen_cache, no_db},
        {"get_screenshots_dir", S, {}, get_screenshots_dir, no_db},
        {"open_screenshots_folder", S, {}, open_screenshots_folder, no_db},
        {"open_screenshot", S, {path}, open_screenshot, no_db},
        {"get_screenshot_data_url", S, {path}, get_screenshot_data_url, no_db},
        {"get_llm_classification_error_status", S, {}, get_llm_classification_error_status, no_db},
        {"get_dashboard_data", S, {period, day_shift, {"chartBucketSecs", Kind::U64, opt}}, get_dashboard_data},
        {"get_activity_capture_detail",
         S,
         {{"timestamp", Kind::Text}, {"app", Kind::Text}, {"windowTitle", Kind::Text}},
         get_activity_capture_detail},
        {"get_report", S, {report_id}, get_report},
        {"list_reports", S, {}, list_reports},
        {"delete_report", S, {report_id}, delete_report},
        {"open_share_url", S, {{"url", Kind::Text}}, open_share_url, no_db},
        {"save_report_pdf", S, {{"fileName", Kind::Text}, {"base64Data", Kind::Text}}, save_report_pdf, no_db},
        {"generate_daily_report", A, {{"day", Kind::Text}}, generate_daily_report},
        {"generate_weekly_report", A, {{"dayInWeek", Kind::Text}}, generate_weekly_report},
        {"share_report", A, {report_id}, share_report},
    };
    for (auto& e : table) {
        if (!e.handler) e.handler = not_available(e.name);
    }
    return table;
}

// --- executors ---

CommandThread::CommandThread() : thread_([this] { loop(); }) {}

CommandThread::~CommandThread() { stop(); }

void CommandThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    cv_.notify_one();
}

void CommandThread::request_stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    cv_.notify_one();
}

void CommandThread::stop() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

void CommandThread::loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void CommandLanes::stop() {
    database_.request_stop();
    no_db_.request_stop();
    database_.stop();
    no_db_.stop();
}

void TaskRunner::post(std::function<void()> work) { std::thread(std::move(work)).detach(); }

// --- dispatcher ---

Dispatcher::Dispatcher(std::vector<Entry> table, Context context, CommandLanes& lanes, Executor& tasks)
    : Dispatcher(std::move(table), std::move(context), lanes.database(), lanes.no_db(), tasks) {}

Dispatcher::Dispatcher(std::vector<Entry> table, Context context, Executor& commands, Executor& tasks)
    : Dispatcher(std::move(table), std::move(context), commands, commands, tasks) {}

Dispatcher::Dispatcher(std::vector<Entry> table, Context context, Executor& database_lane, Executor& no_db_lane,
                       Executor& tasks)
    : context_(std::make_shared<Context>(std::move(context))),
      database_lane_(database_lane),
      no_db_lane_(no_db_lane),
      tasks_(tasks) {
    for (auto& e : table) {
        std::string name = e.name;
        entries_[name] = std::make_shared<const Entry>(std::move(e));
    }
}

bool Dispatcher::handle(std::string_view name, util::json::Value args, Respond respond) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    auto work = [entry = it->second, context = context_, args = std::move(args), respond = std::move(respond)] {
        Answer answer = [&]() -> Answer {
            auto decoded = decode(entry->name, entry->params, args);
            if (!decoded) return util::make_error(decoded.error());
            try {
                return entry->handler(*decoded, *context);
            } catch (const std::exception& e) {
                return util::make_error(e.what());
            }
        }();
        respond(std::move(answer));
    };
    const Entry& command = *it->second;
    Executor& executor = command.mode == Mode::Async || command.lane == Lane::OwnThread ? tasks_
                         : command.lane == Lane::NoDb                                 ? no_db_lane_
                                                                                      : database_lane_;
    executor.post(std::move(work));
    return true;
}

}  // namespace app::dispatcher
