#include "reporting/dto.hpp"

#include <charconv>

namespace reporting::dto {
namespace {

void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

void append_json(std::string& out, const TimeSeriesBucket& b) {
    using util::json::append_float;
    using util::json::append_string;
    out += "{\"label\":";
    append_string(out, b.label);
    out += ",\"hour_label\":";
    append_string(out, b.hour_label);
    out += ",\"bucket_secs\":";
    append_uint(out, b.bucket_secs);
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
    append_uint(out, b.activity_count);
    out += ",\"bucket_index\":";
    append_uint(out, b.bucket_index);
    out += ",\"current_bar\":";
    out += b.current_bar ? "true" : "false";
    out += '}';
}

util::json::Ordered to_json(const TimeSeriesBucket& b) {
    std::string text;
    append_json(text, b);
    return util::json::Ordered::parse(text);
}

}  // namespace reporting::dto
