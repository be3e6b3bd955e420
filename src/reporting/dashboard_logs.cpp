#include "reporting/dashboard_logs.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "reporting/periods.hpp"
#include "util/json.hpp"

namespace reporting::dashboard {
namespace {

void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// ,"key":  (the first member without the comma)
void key(std::string& out, std::string_view name) {
    if (out.back() != '{') out += ',';
    out += '"';
    out += name;
    out += "\":";
}

}  // namespace

DashboardBucketStats bucket_stats(const storage::activity_repo::ActivityBucketRow& bucket) {
    return DashboardBucketStats{
        .keyboard_preview = json_preview(bucket.keyboard_series_json, 4),
        .mouse_preview = json_preview(bucket.mouse_series_json, 2),
        .keyboard_count = bucket.keyboard_count,
        .mouse_count = bucket.mouse_count,
        .mouse_total_distance = bucket.mouse_total_distance,
    };
}

void BucketStatsMap::add(const storage::activity_repo::ActivityBucketRow& bucket) {
    entries_[bucket.bucket_start] = Entry{&bucket, std::nullopt};
}

const DashboardBucketStats* BucketStatsMap::find(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    if (!it->second.stats) it->second.stats = bucket_stats(*it->second.bucket);
    return &*it->second.stats;
}

void append_json(std::string& out, const DashboardLogRow& r) {
    using util::json::append_float;
    using util::json::append_string;
    out += '{';
    key(out, "timestamp");
    append_string(out, r.timestamp);
    key(out, "app");
    append_string(out, r.app);
    key(out, "goal");
    append_string(out, r.goal);
    key(out, "window_title");
    append_string(out, r.window_title);
    key(out, "category");
    append_string(out, r.category);
    key(out, "relevance_score");
    append_int(out, r.relevance_score);
    key(out, "reason");
    append_string(out, r.reason);
    key(out, "activity_label");
    append_string(out, r.activity_label);
    key(out, "ocr_preview");
    append_string(out, r.ocr_preview);
    key(out, "screenshot_path");
    append_string(out, r.screenshot_path);
    key(out, "keyboard_idle_secs");
    append_float(out, r.keyboard_idle_secs);
    key(out, "mouse_idle_secs");
    append_float(out, r.mouse_idle_secs);
    key(out, "mouse_dx");
    append_float(out, r.mouse_dx);
    key(out, "mouse_dy");
    append_float(out, r.mouse_dy);
    key(out, "mouse_distance");
    append_float(out, r.mouse_distance);
    key(out, "click_activity");
    out += r.click_activity ? "true" : "false";
    key(out, "human_signal");
    append_string(out, r.human_signal);
    key(out, "human_confidence");
    append_int(out, r.human_confidence);
    key(out, "keyboard_count");
    append_int(out, r.keyboard_count);
    key(out, "mouse_count");
    append_int(out, r.mouse_count);
    key(out, "activity_mouse_distance");
    append_float(out, r.activity_mouse_distance);
    key(out, "keyboard_preview");
    append_string(out, r.keyboard_preview);
    key(out, "mouse_preview");
    append_string(out, r.mouse_preview);
    key(out, "bucket_index");
    append_uint(out, r.bucket_index);
    out += '}';
}

std::string json_preview(std::string_view text, std::size_t max_items) {
    auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_array() || parsed->empty()) return {};
    const std::size_t shown = std::min(max_items, parsed->size());
    std::string out;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += " | ";
        out += util::json::dump_compact((*parsed)[i]);
    }
    if (parsed->size() > shown) out += fmt::format(" \u2026(+{})", parsed->size() - shown);
    return out;
}

DashboardLogRow capture_to_log_row(CaptureReadRow c, std::uint64_t bucket_index, const DashboardBucketStats* stats) {
    DashboardLogRow row{
        .timestamp = util::time::to_rfc3339_exact(c.timestamp),
        .app = std::move(c.app),
        .goal = std::move(c.goal),
        .window_title = std::move(c.window_title),
        .category = std::move(c.llm_category),
        .relevance_score = c.relevance_score,
        .reason = std::move(c.llm_reason),
        .activity_label = std::move(c.activity_label),
        .ocr_preview = std::move(c.ocr_preview),
        .screenshot_path = std::move(c.screenshot_path),
        .human_signal = std::move(c.human_signal),
        .human_confidence = c.human_confidence,
        .bucket_index = bucket_index,
    };
    if (stats) {
        row.keyboard_count = stats->keyboard_count;
        row.mouse_count = stats->mouse_count;
        row.activity_mouse_distance = stats->mouse_total_distance;
        row.keyboard_preview = stats->keyboard_preview;
        row.mouse_preview = stats->mouse_preview;
    }
    return row;
}

void sort_log_rows(std::vector<DashboardLogRow>& rows) {
    // std::string compares its bytes as unsigned values, and a text sorts
    // after every text it starts with, so descending order puts it first.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DashboardLogRow& a, const DashboardLogRow& b) { return a.timestamp > b.timestamp; });
}

RangeLogCollector::RangeLogCollector(const util::time::Date& first_day, std::int64_t last_index,
                                     BucketStatsMap& stats)
    : first_day_(util::time::days_from_civil(first_day)), last_index_(last_index), stats_(stats) {}

Walk RangeLogCollector::add(CaptureReadRow&& capture) {
    if (rows_.size() >= kMaxLogRows) return Walk::Stop;
    const std::int64_t index = util::time::days_from_civil(capture.timestamp.date()) - first_day_;
    if (index < 0 || index > last_index_) return Walk::Continue;
    const DashboardBucketStats* stats =
        stats_.empty() ? nullptr : stats_.find(periods::bucket_start_for_time(capture.timestamp));
    rows_.push_back(capture_to_log_row(std::move(capture), static_cast<std::uint64_t>(index), stats));
    return rows_.size() >= kMaxLogRows ? Walk::Stop : Walk::Continue;
}

std::vector<DashboardLogRow> RangeLogCollector::finish() && {
    sort_log_rows(rows_);
    return std::move(rows_);
}

std::vector<DashboardLogRow> build_range_dashboard_logs(std::vector<CaptureReadRow> captures,
                                                        const util::time::Date& first_day, std::int64_t last_index,
                                                        BucketStatsMap& stats) {
    RangeLogCollector collector(first_day, last_index, stats);
    for (auto& c : captures) {
        if (collector.add(std::move(c)) == Walk::Stop) break;
    }
    return std::move(collector).finish();
}

}  // namespace reporting::dashboard
