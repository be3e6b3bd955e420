#include "domain/time_series.hpp"

namespace domain::time_series {

void append_json(std::string& out, const TimeSeriesBucket& b) {
    using util::json::append_float;
    using util::json::append_integer;
    using util::json::append_string;
    out += "{\"label\":";
    append_string(out, b.label);
    out += ",\"hour_label\":";
    append_string(out, b.hour_label);
    out += ",\"bucket_secs\":";
    append_integer(out, b.bucket_secs);
    out += ",\"tracked_ratio\":";
    append_float(out, b.tracked_ratio);
    out += ",\"untracked_ratio\":";
    append_float(out, b.untracked_ratio);
    out += ",\"active_ratio\":";
    append_float(out, b.active_ratio);
    out += ",\"green_ratio\":";
    append_float(out, b.green_ratio);
    out += ",\"red_ratio\":";
    append_float(out, b.red_ratio);
    out += ",\"activity_count\":";
    append_integer(out, b.activity_count);
    out += ",\"bucket_index\":";
    append_integer(out, b.bucket_index);
    out += ",\"current_bar\":";
    out += b.current_bar ? "true" : "false";
    out += '}';
}

util::json::Ordered to_json(const TimeSeriesBucket& b) {
    std::string text;
    append_json(text, b);
    return util::json::Ordered::parse(text);
}

}  // namespace domain::time_series
