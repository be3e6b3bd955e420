#pragma once
// The four tray images, shipped as page files of raw RGBA.
#include <cstdint>
#include <string_view>

#include "platform/shell.hpp"
#include "platform/tray.hpp"

namespace app::tray {

enum class TrayImageKind { Default, Paused, Error, Unrelated };

// "/tray-default.rgba", "/tray-paused.rgba", "/tray-error.rgba", "/tray-unrelated.rgba".
std::string_view tray_image_path(TrayImageKind kind);

// The image out of `files`, named after its file ("tray-default", ...):
// 36 x 36 for the default image, 18 x 18 for the others. An image whose file
// is missing or has the wrong size is not valid (`TrayImage::valid`).
platform::TrayImage tray_image(TrayImageKind kind, platform::PageFiles files);
// The same out of the program's embedded page files.
platform::TrayImage tray_image(TrayImageKind kind);

}  // namespace app::tray
