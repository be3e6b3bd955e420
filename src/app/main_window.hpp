#pragma once
// The dashboard window "main": its start size from the settings, remembering
// the size the user gives it, hiding instead of closing, and bringing it back.
#include <cstdint>

#include "platform/desktop.hpp"
#include "platform/shell.hpp"
#include "settings/app_settings.hpp"
#include "util/guarded.hpp"

namespace app::main_window {

inline constexpr std::uint32_t kMinWidth = 640, kMaxWidth = 4096;
inline constexpr std::uint32_t kMinHeight = 480, kMaxHeight = 4096;
inline constexpr std::uint32_t kDefaultWidth = 1280, kDefaultHeight = 840;

struct Size {
    std::uint32_t width;
    std::uint32_t height;
    friend bool operator==(const Size&, const Size&) = default;
};

std::uint32_t clamp_width(std::uint64_t width);
std::uint32_t clamp_height(std::uint64_t height);

// The saved size clamped to the limits; 1280 x 840 unless both are saved.
Size start_size(const settings::AppSettings& settings);

// Sizes the window from the settings (physical pixels) and marks the resize
// this causes as the program's own, so that it is not stored. A window that
// already has that size, or refuses it, gets no mark: no resize comes.
void apply_saved_window_geometry(platform::Window& window, const settings::AppSettings& settings,
                                 const util::Flag& suppress_resize_persist);

// Stores a size the user gave the window (clamped) in the settings file; a
// failure to write is ignored, and a file that cannot be read is left as it is.
void persist_window_size(std::uint32_t width, std::uint32_t height);

// The window-event handler: a resize is stored unless it was the program's
// own; a close request hides the window instead.
void handle_window_event(platform::Window& window, const platform::WindowEvent& event,
                         const util::Flag& suppress_resize_persist);
void install_window_event_handler(platform::Window& window, util::Flag suppress_resize_persist);

// Shows the window "main", un-minimised and focused; nothing when it does not exist.
void show_main_dashboard(const platform::desktop::AppHandle& app);

}  // namespace app::main_window
