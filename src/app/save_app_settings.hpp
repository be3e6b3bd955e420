#pragma once
// "save_app_settings": the settings file and the shared values it changes.
#include <cstdint>
#include <functional>
#include <string>

#include "settings/app_settings.hpp"
#include "tracking/shared_state.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace app {

// The tray operations a save ends with; they belong to the desktop shell.
// Called with no shared lock held. Either may be empty.
struct TrayHooks {
    std::function<void(settings::TrayTimeDisplay)> sync_tray_time_menu_checks;
    std::function<void(bool tracking)> update_tray_status_visual;
};

// "save_app_settings": normalises the record, writes the file and then
// updates the shared values one lock at a time (a value whose lock is marked
// failed stays as it is). `tray` is the tray's state once start-up has made
// it; without it neither the tray values nor the hooks are touched. A failed
// write is answered with its error text and changes nothing.
util::Status save_app_settings(const settings::AppSettings& received, util::Guarded<std::string>& goal,
                               util::Guarded<std::uint64_t>& interval_secs,
                               const tracking::StoreScreenshotsState& store_screenshots,
                               const tracking::CaptureCacheTtlState& capture_cache_ttl, const util::Flag& is_tracking,
                               const tracking::TrayUiState* tray, const TrayHooks& hooks);

}  // namespace app
