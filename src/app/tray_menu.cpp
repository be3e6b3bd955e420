#include "app/tray_menu.hpp"

#include <iostream>

#include "app/main_window.hpp"
#include "app/tray_images.hpp"
#include "app/tray_status.hpp"
#include "settings/app_settings.hpp"
#include "storage/db_init.hpp"
#include "tracking/hooks.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/tracking_status.hpp"

namespace app::tray {

util::Status build_tray_icon(platform::Tray& tray, const tracking::TrayUiState& state, bool is_tracking,
                             settings::TrayTimeDisplay start_display,
                             std::function<void(const std::string&)> on_menu_event) {
    auto toggle = tray.make_item("toggle", is_tracking ? "Pause Tracking" : "Resume Tracking");
    if (!toggle) return util::make_error(toggle.error());
    if (state.toggle_item) state.toggle_item->set(*toggle);  // not stored when the lock is marked failed

    auto dashboard = tray.make_item("dashboard", "Dashboard");
    if (!dashboard) return util::make_error(dashboard.error());

    std::array<tracking::MenuItemRef, 4> checks;
    for (std::size_t i = 0; i < settings::kTrayTimeDisplays.size(); ++i) {
        const settings::TrayTimeDisplay d = settings::kTrayTimeDisplays[i];
        auto item = tray.make_check_item(std::string(settings::tray_time_display_menu_id(d)),
                                         std::string(settings::tray_time_display_menu_label(d)), d == start_display);
        if (!item) return util::make_error(item.error());
        checks[i] = *item;
    }
    if (state.time_display_items) state.time_display_items->set(checks);

    auto show_time = tray.make_submenu("Show time", {checks.begin(), checks.end()});
    if (!show_time) return util::make_error(show_time.error());
    auto quit = tray.make_item("quit", "Quit");
    if (!quit) return util::make_error(quit.error());
    auto menu = tray.make_menu({*toggle, *dashboard, *show_time, *quit});
    if (!menu) return util::make_error(menu.error());

    platform::TrayIconOptions options;
    options.id = std::string(kTrayIconId);
    options.image = tray_image(TrayImageKind::Default);
    options.menu = *menu;
    options.on_menu_event = std::move(on_menu_event);
    auto icon = tray.make_icon(std::move(options));
    if (!icon) return util::make_error(icon.error());
    return {};
}

void sync_tray_time_menu_checks(const platform::desktop::AppHandle& app, const tracking::TrayUiState& state,
                                settings::TrayTimeDisplay display) {
    // Copied out under the lock, which is released before the UI work.
    const std::array<tracking::MenuItemRef, 4> items = tracking::time_display_items_or_none(state);
    if (std::all_of(items.begin(), items.end(), [](const tracking::MenuItemRef& i) { return !i; })) return;
    app.run_on_ui_thread([&] {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]) (void)items[i]->set_checked(settings::kTrayTimeDisplays[i] == display);
        }
    });
}

namespace {

std::string now_text(const util::time::Clock& clock) { return util::time::to_rfc3339_exact(util::time::now_local(clock)); }

// A refused resume: the page and the tray learn the status; nothing changes.
void refuse_resume(const platform::desktop::AppHandle& app, const MenuContext& c) {
    const tracking::TrackingStatus status = tracking::tracking_status_from_flags(c.tracking, c.state, *c.screen_access);
    tracking::emit_tracking_status(app, status);
    c.hooks->refresh_tray(app, status.is_tracking);
}

void toggle_tracking(const platform::desktop::AppHandle& app, const MenuContext& c) {
    const tracking::TrayUiState& f = c.state;
    const tracking::Hooks& hooks = *c.hooks;
    const bool next = !c.tracking->load();
    if (next) {
        const bool blocked = f.screen_capture_blocked->load();
        const bool llm_failed = f.llm_failed->load();
        if (blocked || (llm_failed && !f.llm_transient->load())) {
            if (!blocked) {
                hooks.empty_output_alert();
            } else if (!f.capture_transient->load()) {
                if (f.capture_settings_error->load()) {
                    hooks.screen_capture_alert(tracking::texts::kSettingsRequiredTitle,
                                               tracking::texts::kCaptureSettings);
                } else {
                    hooks.screen_capture_alert(tracking::texts::kScreenRecordingRequiredTitle,
                                               tracking::texts::kScreenRecordingPermission);
                }
            }
            return refuse_resume(app, c);
        }
        if (!c.screen_access->has_access()) {
            hooks.screen_capture_alert(tracking::texts::kScreenRecordingRequiredTitle,
                                       tracking::texts::kScreenRecordingPermission);
            return refuse_resume(app, c);
        }
        // Only a transient failure is left here; clearing it may itself
        // resume tracking with a session of its own.
        if (llm_failed) hooks.clear_llm_failure(app, c.tracking, f);
    }
    if (const auto db = storage::db_path()) {
        if (next) {
            tracking::open_tracking_session_safe(*db, now_text(*c.clock), "tray_toggle");
        } else {
            tracking::close_tracking_session_safe(*db, now_text(*c.clock));
        }
    }
    c.tracking->store(next);
    tracking::emit_tracking_status(app, tracking::tracking_status_from_flags(c.tracking, f, *c.screen_access));
    hooks.refresh_tray(app, next);
    std::cout << "[Tray] Tracking: " << (next ? "true" : "false") << std::endl;
}

void choose_display(const platform::desktop::AppHandle& app, const MenuContext& c, settings::TrayTimeDisplay display) {
    if (c.state.tray_time_display) c.state.tray_time_display->set(display);  // not stored when marked failed
    // A failure to write is ignored.
    (void)settings::update_app_settings([display](settings::AppSettings& settings) {
        settings.tray_time_display = std::string(settings::tray_time_display_text(display));
        settings.tray_show_working_time = display == settings::TrayTimeDisplay::FocusTime;
    });
    tracking::reset_time_caches(c.state);
    sync_tray_time_menu_checks(app, c.state, display);
    c.hooks->refresh_tray(app, c.tracking->load());
}

}  // namespace

void handle_menu_event(const platform::desktop::AppHandle& app, const std::string& id, const MenuContext& context) {
    if (id == "quit") return app.exit(0);
    if (id == "dashboard") return main_window::show_main_dashboard(app);
    if (id == "toggle") return toggle_tracking(app, context);
    if (auto display = settings::tray_time_display_from_menu_id(id)) choose_display(app, context, *display);
}

}  // namespace app::tray
