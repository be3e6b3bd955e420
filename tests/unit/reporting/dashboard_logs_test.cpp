// Screen records: the input previews, the row and its JSON form, the list of
// a week or a month, and the order of every list.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "domain/periods.hpp"
#include "reporting/dashboard_logs.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

namespace {

using namespace reporting::dashboard;
using reporting::CaptureReadRow;
using storage::activity_repo::ActivityBucketRow;
using util::time::Date;

util::time::ZonedTime local_time(const std::string& rfc3339) {
    return util::time::to_local(util::time::parse_rfc3339(rfc3339).value().instant);
}

CaptureReadRow capture(const std::string& ts, std::string title = "notes.md") {
    CaptureReadRow c;
    c.timestamp = local_time(ts);
    c.goal = "Write the thesis";
    c.app = "Editor";
    c.window_title = std::move(title);
    c.ocr_preview = "Results \"quoted\"\n";
    c.screenshot_path = "/shots/a.jpg";
    c.relevance_score = 12;
    c.llm_category = "unclear";
    c.llm_reason = "hard to say";
    c.activity_label = "Reading";
    c.human_signal = "reading";
    c.human_confidence = 70;
    return c;
}

TEST(JsonPreview, Table) {
    struct Case {
        const char* text;
        std::size_t max;
        const char* preview;
    };
    const Case cases[] = {
        {"[1,2,3,4,5,6]", 4, "1 | 2 | 3 | 4 \u2026(+2)"},
        {"[1,2,3,4,5,6]", 2, "1 | 2 \u2026(+4)"},
        {"[1,2]", 4, "1 | 2"},
        {"[1,2,3,4]", 4, "1 | 2 | 3 | 4"},
        {"[]", 4, ""},
        {"{\"a\":[1]}", 4, ""},
        {"5", 4, ""},
        {"null", 4, ""},
        {"\"[1,2]\"", 4, ""},
        {"not json", 4, ""},
        {"", 4, ""},
        {"[1,2] x", 4, ""},           // the whole text must read
        {"[1,2,{\"a\":1,\"a\":2}]", 4, ""},  // a key given twice does not read
        {"[412.0, 120, -0.5, 1e3]", 4, "412.0 | 120 | -0.5 | 1000.0"},
        {"[ {\"ts\":\"2026-03-14T09:35:01.250+01:00\", \"key\":\"*\", \"delta_ms\":120} ]", 4,
         "{\"delta_ms\":120,\"key\":\"*\",\"ts\":\"2026-03-14T09:35:01.250+01:00\"}"},
        {"[\"a \\\"b\\\"\", [1, [2]], true, null, {}]", 4, "\"a \\\"b\\\"\" | [1,[2]] | true | null \u2026(+1)"},
        {"[{\"b\":1,\"B\":2,\"a\":3}]", 2, "{\"B\":2,\"a\":3,\"b\":1}"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_preview(c.text, c.max), c.preview) << c.text << " max " << c.max;
}

// The preview as the plain reading gives it: the whole text through the JSON
// layer, then the first items written back.
std::string plain_preview(std::string_view text, std::size_t max) {
    auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_array() || parsed->empty()) return "";
    std::string out;
    for (std::size_t i = 0; i < std::min(max, parsed->size()); ++i) {
        out += (i ? " | " : "") + util::json::dump_compact((*parsed)[i]);
    }
    if (parsed->size() > max) out += " \u2026(+" + std::to_string(parsed->size() - max) + ")";
    return out;
}

// The quick pass over sampler lists never changes an answer: every text, valid
// or not, previews as the plain reading says.
TEST(JsonPreview, QuickPassAgreesWithThePlainReading) {
    const std::string sampler_keys =
        R"([{"ts":"2026-03-14T09:00:01.000+01:00","key":"*","delta_ms":0},)"
        R"({"ts":"2026-03-14T09:00:01.250+01:00","key":"*","delta_ms":250},)"
        R"({"ts":"2026-03-14T09:00:02.000+01:00","key":"*","delta_ms":750},)"
        R"({"ts":"2026-03-14T09:00:03.000+01:00","key":"*","delta_ms":1000},)"
        R"({"ts":"2026-03-14T09:00:04.000+01:00","key":"*","delta_ms":1000}])";
    const std::string sampler_mouse =
        R"([{"ts":"2026-03-14T09:00:01.000+01:00","x":1024.5,"y":600.25,"dx":3.5,"dy":-1.25,"distance":3.716517186829626},)"
        R"({"ts":"2026-03-14T09:00:02.000+01:00","x":1028.0,"y":598.0,"dx":-0.0,"dy":0,"distance":0.30000000000000004},)"
        R"({"ts":"2026-03-14T09:00:03.000+01:00","x":null,"y":true,"dx":false,"dy":-0,"distance":1e-7}])";
    const std::string cases[] = {
        sampler_keys, sampler_mouse, "[]", " [ ] ", "\t[\n1 ,\r2 ]\n", "[1,2,3,4,5,6]", "[[1,[2]],{}]",
        "[{\"a\":{\"b\":1}}]", "[{\"a\":[1,2]},3]", "[[[[1]]]]", R"([{"a":1,"a":2}])", R"([{"a":1},{"a":2}])",
        R"([{"a":1,"b":2,"a":3},4,5,6,7])", R"(["\u00e9", "é", "\ud800"])", R"(["tab\tin"])", "[\"ctl\x01\"]",
        "[\"bad \xff\"]", "[1e400]", "[1E2, -1e-2]", "[123456789012345678901234567890]", "[-0, 0, -0.0]",
        "[01]", "[1.]", "[.5]", "[+1]", "[tru]", "[1,]", "[,1]", "[1 2]", R"([{"a":1,}])", R"([{"a" 1}])", "[{1:2}]",
        "[1] x", "[1]]", "[[1]", "\xEF\xBB\xBF[1]", std::string("[1]\0", 4), std::string("[1,\0 2]", 7), "", "  ",
        "null", "{}", "\"[1]\"", "[null,true,false]", "[\"\"]", "[{}]", "[{\"\":0}]",
        std::string(1000, '[') + std::string(1000, ']'),
    };
    for (const auto& text : cases) {
        for (std::size_t max : {2, 4}) EXPECT_EQ(json_preview(text, max), plain_preview(text, max)) << text;
    }
}

TEST(DashboardLogRow, IsWrittenWithItsTwentyFourKeysInOrderAndTheTimeInTheLocalZone) {
    test::TimeZone tz("Europe/Berlin");
    DashboardBucketStats stats{"k1 | k2", "m1", 12, 40, 1234.5};
    auto row = capture_to_log_row(capture("2026-03-14T08:05:00.5Z"), 9, &stats);
    std::string out;
    append_json(out, row);
    EXPECT_EQ(out,
              R"({"timestamp":"2026-03-14T09:05:00.500+01:00","app":"Editor","goal":"Write the thesis",)"
              R"("window_title":"notes.md","category":"unclear","relevance_score":12,"reason":"hard to say",)"
              R"("activity_label":"Reading","ocr_preview":"Results \"quoted\"\n","screenshot_path":"/shots/a.jpg",)"
              R"("keyboard_idle_secs":0.0,"mouse_idle_secs":0.0,"mouse_dx":0.0,"mouse_dy":0.0,"mouse_distance":0.0,)"
              R"("click_activity":false,"human_signal":"reading","human_confidence":70,"keyboard_count":12,)"
              R"("mouse_count":40,"activity_mouse_distance":1234.5,"keyboard_preview":"k1 | k2","mouse_preview":"m1",)"
              R"("bucket_index":9})");
    // The same text as the JSON layer gives for the parsed row.
    EXPECT_EQ(util::json::dump_compact(util::json::to_ordered(util::json::parse(out).value())).size(), out.size());

    auto bare = capture_to_log_row(capture("2026-07-01T10:00:00+00:00"), 0, nullptr);
    EXPECT_EQ(bare.timestamp, "2026-07-01T12:00:00+02:00");
    EXPECT_EQ(bare.keyboard_count, 0);
    EXPECT_EQ(bare.mouse_count, 0);
    EXPECT_EQ(bare.activity_mouse_distance, 0.0);
    EXPECT_EQ(bare.keyboard_preview, "");
    EXPECT_EQ(bare.mouse_preview, "");
}

TEST(LogRowOrder, DescendingByTimestampTextStableAndALongerTextBeforeItsPrefix) {
    struct Case {
        std::vector<std::string> in;   // "timestamp/tag"
        std::vector<std::string> out;  // tags in order
    };
    const Case cases[] = {
        {{"2026-03-14T09:00:00+01:00/a", "2026-03-14T10:00:00+01:00/b", "2026-03-14T09:30:00+01:00/c"}, {"b", "c", "a"}},
        {{"2026-03-14T09:00:00+01:00/first", "2026-03-14T09:00:00+01:00/second", "2026-03-14T09:00:00+01:00/third"},
         {"first", "second", "third"}},
        {{"2026-03-14T09:00:00/short", "2026-03-14T09:00:00.5/long"}, {"long", "short"}},
        {{"2026-03-14T09:00:00+01:00/plus", "2026-03-14T09:00:00.000001+01:00/frac"}, {"frac", "plus"}},  // text, not time
        {{"\xC3\xA9/high", "z/low"}, {"high", "low"}},  // bytes compare unsigned
    };
    for (const auto& c : cases) {
        std::vector<DashboardLogRow> rows;
        for (const auto& s : c.in) {
            DashboardLogRow r;
            r.timestamp = s.substr(0, s.find('/'));
            r.app = s.substr(s.find('/') + 1);
            rows.push_back(r);
        }
        sort_log_rows(rows);
        std::vector<std::string> got;
        for (const auto& r : rows) got.push_back(r.app);
        EXPECT_EQ(got, c.out);
    }
}

ActivityBucketRow bucket(const std::string& start, const std::string& keys, const std::string& mouse) {
    ActivityBucketRow b;
    b.bucket_start = start;
    b.keyboard_count = 5;
    b.mouse_count = 2;
    b.mouse_total_distance = 412.0;
    b.keyboard_series_json = keys;
    b.mouse_series_json = mouse;
    return b;
}

TEST(BucketStatsMap, CapturesOfOneBucketShareItsStatisticsAndALaterRowReplaces) {
    auto first = bucket("2026-03-14T09:05:00+01:00", "[1]", "[]");
    auto replaced = bucket("2026-03-14T09:05:00+01:00", R"([{"ts":"x","key":"*","delta_ms":3},2,3,4,5])",
                           R"([{"y":1.5,"x":2},{"x":1}])");
    BucketStatsMap map;
    EXPECT_TRUE(map.empty());
    map.add(first);
    map.add(replaced);
    const DashboardBucketStats* a = map.find("2026-03-14T09:05:00+01:00");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*a, (DashboardBucketStats{R"({"delta_ms":3,"key":"*","ts":"x"} | 2 | 3 | 4 )"
                                        "\u2026(+1)",
                                        R"({"x":2,"y":1.5} | {"x":1})", 5, 2, 412.0}));
    EXPECT_EQ(map.find("2026-03-14T09:05:00+01:00"), a);
    EXPECT_EQ(map.find("2026-03-14T09:10:00+01:00"), nullptr);
}

TEST(RangeDashboardLogs, DayIndexByTheCapturesOwnDateStatisticsFromTheMapNewestFirst) {
    test::TimeZone tz("Europe/Berlin");
    // The week of 2026-03-08 to 2026-03-14 (the spring change is on the 29th).
    auto today_bucket = bucket("2026-03-14T09:05:00+01:00", "[1,2]", "[3]");
    BucketStatsMap map;
    map.add(today_bucket);
    std::vector<CaptureReadRow> captures = {
        capture("2026-03-15T00:30:00+01:00", "after"),    // day 7: passed over
        capture("2026-03-14T09:07:10+01:00", "today a"),  // in the bucket
        capture("2026-03-14T09:06:00+01:00", "today b"),  // same bucket
        capture("2026-03-14T09:10:00+01:00", "today c"),  // next bucket: none stored
        capture("2026-03-08T00:00:00+01:00", "first"),
        capture("2026-03-07T23:59:59+01:00", "before"),   // day -1
    };
    auto rows = build_range_dashboard_logs(captures, Date{2026, 3, 8}, 6, map);
    std::vector<std::string> titles;
    for (const auto& r : rows) titles.push_back(r.window_title + "@" + std::to_string(r.bucket_index));
    EXPECT_EQ(titles, (std::vector<std::string>{"today c@6", "today a@6", "today b@6", "first@0"}));
    EXPECT_EQ(rows[1].keyboard_preview, "1 | 2");
    EXPECT_EQ(rows[1].mouse_preview, "3");
    EXPECT_EQ(rows[2].keyboard_count, 5);
    EXPECT_EQ(rows[0].keyboard_count, 0);
    EXPECT_EQ(rows[0].keyboard_preview, "");
    EXPECT_EQ(rows[3].mouse_count, 0);
}

TEST(RangeDashboardLogs, HoldsTheThreeHundredNewestAndLooksAtNoCaptureAfterThem) {
    test::TimeZone tz("UTC");
    std::vector<CaptureReadRow> captures;
    const auto base = util::time::parse_rfc3339("2026-03-01T00:00:00Z").value().instant;
    for (int i = 999; i >= 0; --i) {
        CaptureReadRow c = capture("2026-03-01T00:00:00Z", std::to_string(i));
        c.timestamp = util::time::to_local(base + std::chrono::minutes(40 * i));
        captures.push_back(c);
    }
    BucketStatsMap none;
    auto rows = build_range_dashboard_logs(captures, Date{2026, 3, 1}, 29, none);
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows.front().window_title, "999");
    EXPECT_EQ(rows.back().window_title, "700");

    // The collector stops itself: the capture after the 300th is not taken.
    reporting::dashboard::RangeLogCollector collector(Date{2026, 3, 1}, 29, none);
    std::size_t taken = 0;
    for (auto& c : captures) {
        ++taken;
        if (collector.add(std::move(c)) == reporting::Walk::Stop) break;
    }
    EXPECT_EQ(taken, 300u);
}

}  // namespace
