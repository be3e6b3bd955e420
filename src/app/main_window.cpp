#include "app/main_window.hpp"

#include <algorithm>

#include "settings/app_config.hpp"

namespace app::main_window {

std::uint32_t clamp_width(std::uint64_t width) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(width, kMinWidth, kMaxWidth));
}

std::uint32_t clamp_height(std::uint64_t height) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(height, kMinHeight, kMaxHeight));
}

Size start_size(const settings::AppSettings& settings) {
    if (settings.window_width && settings.window_height) {
        return {clamp_width(*settings.window_width), clamp_height(*settings.window_height)};
    }
    return {kDefaultWidth, kDefaultHeight};
}

void apply_saved_window_geometry(platform::Window& window, const settings::AppSettings& settings,
                                 const util::Flag& suppress_resize_persist) {
    const Size size = start_size(settings);
    // Only a request that changes the size brings a resize event to pass
    // over; one that changes nothing, or fails, leaves the user's first
    // resize to be stored.
    if (window.size() == platform::WindowSize{size.width, size.height}) return;
    suppress_resize_persist->store(true);
    if (!window.set_size(size.width, size.height)) suppress_resize_persist->store(false);
}

void persist_window_size(std::uint32_t width, std::uint32_t height) {
    (void)settings::update_app_settings([&](settings::AppSettings& settings) {
        settings.window_width = clamp_width(width);
        settings.window_height = clamp_height(height);
    });
}

void handle_window_event(platform::Window& window, const platform::WindowEvent& event,
                         const util::Flag& suppress_resize_persist) {
    switch (event.kind) {
        case platform::WindowEvent::Kind::Resized:
            if (!suppress_resize_persist->exchange(false)) persist_window_size(event.width, event.height);
            break;
        case platform::WindowEvent::Kind::CloseRequested:
            (void)window.hide();
            break;
    }
}

void install_window_event_handler(platform::Window& window, util::Flag suppress_resize_persist) {
    window.set_event_handler([&window, suppress = std::move(suppress_resize_persist)](const platform::WindowEvent& e) {
        handle_window_event(window, e, suppress);
    });
}

void show_main_dashboard(const platform::desktop::AppHandle& app) {
    app.with_window(settings::app_config::kMainWindow, [](platform::Window& w) {
        (void)w.show();
        (void)w.unminimize();
        (void)w.focus();
    });
}

}  // namespace app::main_window
