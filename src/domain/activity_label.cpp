#include "domain/activity_label.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace domain::activity_label {

std::string normalize_short_activity_label(std::string_view label, std::string_view app, std::string_view window_title) {
    std::string base = util::text::trim(label);
    if (base.empty()) base = fmt::format("{}: {}", app, window_title);
    if (util::text::char_count(base) < 20) {
        std::string extra = util::text::trim(window_title);
        if (extra.empty()) extra = util::text::trim(app);
        if (!extra.empty() && base.find(extra) == std::string::npos) base = fmt::format("{} - {}", base, extra);
    }
    return util::text::trim(util::text::truncate_utf8(base, 30));
}

}  // namespace domain::activity_label
