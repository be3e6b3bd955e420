#include "app/tray_images.hpp"

#include "settings/app_config.hpp"

namespace app::tray {
namespace {

struct Entry {
    std::string_view path;
    std::string_view name;
    std::uint32_t side;
};

constexpr Entry entry_of(TrayImageKind kind) {
    switch (kind) {
        case TrayImageKind::Default: return {"/tray-default.rgba", "tray-default", 36};
        case TrayImageKind::Paused: return {"/tray-paused.rgba", "tray-paused", 18};
        case TrayImageKind::Error: return {"/tray-error.rgba", "tray-error", 18};
        case TrayImageKind::Unrelated: return {"/tray-unrelated.rgba", "tray-unrelated", 18};
    }
    return {"/tray-default.rgba", "tray-default", 36};
}

}  // namespace

std::string_view tray_image_path(TrayImageKind kind) { return entry_of(kind).path; }

platform::TrayImage tray_image(TrayImageKind kind, platform::PageFiles files) {
    const Entry e = entry_of(kind);
    platform::TrayImage image{e.name, e.side, e.side, {}};
    if (const platform::PageFile* file = platform::find_page_file(files, e.path)) image.rgba = file->data;
    return image;
}

platform::TrayImage tray_image(TrayImageKind kind) {
    return tray_image(kind, settings::app_config::embedded_page_files());
}

}  // namespace app::tray
