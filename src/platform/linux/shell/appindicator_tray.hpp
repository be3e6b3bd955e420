#pragma once
// The tray on Linux: an Ayatana AppIndicator, that is a StatusNotifierItem on
// the session bus whose menu travels as dbusmenu, built from a GtkMenu with
// GtkCheckMenuItems. The icon's title is the indicator's label. Images are
// written as PNG files into a private folder (mode 0700) under
// $XDG_RUNTIME_DIR that serves as the icon theme path, so the item names the
// image it shows. Without a tray host on the bus the item is still built.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/tray.hpp"
#include "util/result.hpp"

namespace platform::linux_shell {

// Needs GTK initialised; use on the GTK thread only.
std::unique_ptr<Tray> create_appindicator_tray();

// Calls `then` once, on the GTK thread, as soon as an icon of `tray` (one
// made by create_appindicator_tray) is registered with a tray host; never
// when none is. Dropped with the tray.
void when_registered(Tray& tray, std::function<void()> then);

// The private folder for the tray's images: "pellmarsh-tray" in
// $XDG_RUNTIME_DIR (the system's temporary folder when that is unset),
// created with mode 0700. A folder of that name that is a link, belongs to
// another user or is open to others is not used: a fresh folder with a
// unique name takes its place.
util::Result<std::filesystem::path> tray_image_folder();

}  // namespace platform::linux_shell
