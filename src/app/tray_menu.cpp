#include "app/tray_menu.hpp"

#include "app/tray_images.hpp"
#include "app/tray_status.hpp"

namespace app::tray {

util::Status build_tray_icon(platform::Tray& tray, const TrayUiState& state, bool is_tracking,
                             TrayTimeDisplay start_display, std::function<void(const std::string&)> on_menu_event) {
    auto toggle = tray.make_item("toggle", is_tracking ? "Pause Tracking" : "Resume Tracking");
    if (!toggle) return util::make_error(toggle.error());
    if (state.toggle_item) state.toggle_item->set(*toggle);  // not stored when the lock is marked failed

    auto dashboard = tray.make_item("dashboard", "Dashboard");
    if (!dashboard) return util::make_error(dashboard.error());

    std::array<MenuItemRef, 4> checks;
    for (std::size_t i = 0; i < kTrayTimeDisplays.size(); ++i) {
        const TrayTimeDisplay d = kTrayTimeDisplays[i];
        auto item = tray.make_check_item(std::string(tray_time_display_menu_id(d)),
                                         std::string(tray_time_display_menu_label(d)), d == start_display);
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

void sync_tray_time_menu_checks(const desktop::AppHandle& app, const TrayUiState& state, TrayTimeDisplay display) {
    // Copied out under the lock, which is released before the UI work.
    const std::array<MenuItemRef, 4> items = time_display_items_or_none(state);
    if (std::all_of(items.begin(), items.end(), [](const MenuItemRef& i) { return !i; })) return;
    app.run_on_ui_thread([&] {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]) (void)items[i]->set_checked(kTrayTimeDisplays[i] == display);
        }
    });
}

}  // namespace app::tray
