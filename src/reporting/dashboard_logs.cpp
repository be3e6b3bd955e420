#include "reporting/dashboard_logs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "domain/periods.hpp"
#include "util/json.hpp"

namespace reporting::dashboard {
namespace {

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
    util::json::append_integer(out, r.relevance_score);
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
    util::json::append_integer(out, r.human_confidence);
    key(out, "keyboard_count");
    util::json::append_integer(out, r.keyboard_count);
    key(out, "mouse_count");
    util::json::append_integer(out, r.mouse_count);
    key(out, "activity_mouse_distance");
    append_float(out, r.activity_mouse_distance);
    key(out, "keyboard_preview");
    append_string(out, r.keyboard_preview);
    key(out, "mouse_preview");
    append_string(out, r.mouse_preview);
    key(out, "bucket_index");
    util::json::append_integer(out, r.bucket_index);
    out += '}';
}

namespace {

// The plain reading of a list: first items and length, by the JSON layer.
struct ListHead {
    std::vector<std::string> shown;  // the first items as compact JSON
    std::size_t size = 0;
};

std::optional<ListHead> read_list_head(std::string_view text, std::size_t max_items) {
    auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    ListHead head;
    head.size = parsed->size();
    for (std::size_t i = 0; i < std::min(max_items, head.size); ++i) {
        head.shown.push_back(util::json::dump_compact((*parsed)[i]));
    }
    return head;
}

// A quick pass over the lists the activity sampler writes: a list of flat
// objects (or scalars) with plain ASCII texts and numbers without exponent. It only
// finds where the items lie; anything it is not sure the JSON layer reads
// exactly so (an escape, a non-ASCII byte, an exponent, a very long number,
// nesting deeper than an item's own members, a key given twice) sends the
// text to the plain reading, which decides.
class QuickList {
public:
    explicit QuickList(std::string_view s) : s_(s) {}

    // True with the items' spans; false when the plain reading must decide
    // (also for any text that is not a list).
    bool scan(std::vector<std::string_view>& items) {
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != '[') return false;
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return at_end();
        }
        for (;;) {
            const std::size_t begin = i_;
            if (!value(1)) return false;
            items.push_back(s_.substr(begin, i_ - begin));
            skip_ws();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ']') {
                ++i_;
                return at_end();
            }
            if (s_[i_] != ',') return false;
            ++i_;
            skip_ws();
        }
    }

private:
    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool at_end() {
        skip_ws();
        return i_ == s_.size();
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool string(std::string_view* out) {
        const std::size_t begin = ++i_;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                if (out) *out = s_.substr(begin, i_ - begin);
                ++i_;
                return true;
            }
            if (c < 0x20 || c >= 0x80 || c == '\\') return false;
            ++i_;
        }
        return false;
    }

    bool number() {
        const std::size_t begin = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || !digit(s_[i_])) return false;
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return false;
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) return false;
        return i_ - begin <= 64;  // far inside a double's range
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    bool value(int depth) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '"') return string(nullptr);
        if (c == '-' || digit(c)) return number();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        if (depth > 1) return false;
        if (c == '[') return array(depth);
        if (c == '{') return object(depth);
        return false;
    }

    bool array(int depth) {
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        for (;;) {
            if (!value(depth + 1)) return false;
            skip_ws();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ']') return ++i_, true;
            if (s_[i_] != ',') return false;
            ++i_;
            skip_ws();
        }
    }

    bool object(int depth) {
        ++i_;
        keys_.clear();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            std::string_view key;
            if (i_ >= s_.size() || s_[i_] != '"' || !string(&key)) return false;
            for (auto k : keys_) {
                if (k == key) return false;
            }
            keys_.push_back(key);
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != ':') return false;
            ++i_;
            skip_ws();
            if (!value(depth + 1)) return false;
            skip_ws();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '}') return ++i_, true;
            if (s_[i_] != ',') return false;
            ++i_;
            skip_ws();
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<std::string_view> keys_;
};

}  // namespace

std::string json_preview(std::string_view text, std::size_t max_items) {
    std::optional<ListHead> head;
    std::vector<std::string_view> items;
    if (QuickList(text).scan(items)) {
        head.emplace();
        head->size = items.size();
        for (std::size_t i = 0; i < std::min(max_items, items.size()); ++i) {
            auto item = util::json::parse(items[i]);
            if (!item) {  // not expected after the scan; the plain reading decides
                head.reset();
                break;
            }
            head->shown.push_back(util::json::dump_compact(*item));
        }
    }
    if (!head) head = read_list_head(text, max_items);
    if (!head || head->size == 0) return {};
    std::string out;
    for (std::size_t i = 0; i < head->shown.size(); ++i) {
        if (i) out += " | ";
        out += head->shown[i];
    }
    if (head->size > head->shown.size()) out += fmt::format(" \u2026(+{})", head->size - head->shown.size());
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
        stats_.empty() ? nullptr : stats_.find(domain::periods::bucket_start_for_time(capture.timestamp));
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
