#include "reporting/dto.hpp"

namespace reporting::dto {

util::json::Ordered to_json(const TimeSeriesBucket& b) {
    util::json::Ordered o = util::json::Ordered::object();
    o["label"] = b.label;
    o["hour_label"] = b.hour_label;
    o["bucket_secs"] = b.bucket_secs;
    o["tracked_ratio"] = b.tracked_ratio;
    o["untracked_ratio"] = b.untracked_ratio;
    o["active_ratio"] = b.active_ratio;
    o["green_ratio"] = b.green_ratio;
    o["red_ratio"] = b.red_ratio;
    o["activity_count"] = b.activity_count;
    o["bucket_index"] = b.bucket_index;
    o["current_bar"] = b.current_bar;
    return o;
}

}  // namespace reporting::dto
