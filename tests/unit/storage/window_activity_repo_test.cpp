#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "storage/window_activity_repo.hpp"
#include "store_test_db.hpp"

namespace {

using namespace storage::window_activity_repo;
using util::sqlite::Connection;

struct Verdict {
    std::string ts, trigger, status, category;
    std::int64_t score;
    std::string reason, label;
};
struct Metrics {
    std::string ts;
    std::int64_t active, inactive, keys, mouse;
};

void verdict(Connection& db, const std::string& app, const std::string& title, const Verdict& v) {
    auto r = upsert_verdict(db, app, title, v.ts, v.trigger, v.status, v.category, v.score, v.reason, v.label,
                            v.ts + "u");
    ASSERT_TRUE(r.ok()) << r.error();
}

void metrics(Connection& db, const std::string& app, const std::string& title, const Metrics& m) {
    auto r = add_input_metrics(db, app, title, m.ts, m.active, m.inactive, m.keys, m.mouse, m.ts + "u");
    ASSERT_TRUE(r.ok()) << r.error();
}

WindowActivityRow only_row(Connection& db) {
    auto rows = query_range(db, "", "~", 10);
    EXPECT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->size(), 1u);
    return rows->empty() ? WindowActivityRow{} : rows->front();
}

TEST(WindowActivityRepo, ColumnRulesOfTheTwoWrites) {
    const Verdict v1{"2025-06-02T10:00:00+02:00", "interval", "analyzed", "relevant", 85, "coding", "Fixing tests"};
    const Verdict v2{"2025-06-02T10:20:00+02:00", "window_change", "cached", "distracted", 10, "video", "Watching"};
    const Metrics m1{"2025-06-02T10:05:00+02:00", 30, 5, 12, 40};
    const Metrics m2{"2025-06-02T10:10:00+02:00", 10, 2, 3, 4};
    const Metrics negative{"2025-06-02T10:15:00+02:00", -10, 7, -1, 1};
    auto row = [](const std::string& ts, const std::string& trigger, const std::string& status,
                  const std::string& category, std::int64_t score, const std::string& reason,
                  const std::string& label, std::int64_t active, std::int64_t inactive, std::int64_t keys,
                  std::int64_t mouse) {
        return WindowActivityRow{"Code", "main.cpp", ts, trigger, status, category, score, reason, label, active,
                                 inactive, keys, mouse, ts + "u"};
    };
    struct Case {
        const char* name;
        std::vector<std::variant<Verdict, Metrics>> writes;
        WindowActivityRow expected;
    };
    const Case cases[] = {
        {"verdict on a new window starts the counters at 0",
         {v1},
         row(v1.ts, "interval", "analyzed", "relevant", 85, "coding", "Fixing tests", 0, 0, 0, 0)},
        {"metrics on a new window take the defaults",
         {m1},
         row(m1.ts, "", "", "unclear", 0, "", "", 30, 5, 12, 40)},
        {"metrics add up and keep the verdict",
         {v1, m1, m2},
         row(m2.ts, "interval", "analyzed", "relevant", 85, "coding", "Fixing tests", 40, 7, 15, 44)},
        {"a verdict keeps the counters and replaces the rest",
         {m1, v1, v2},
         row(v2.ts, "window_change", "cached", "distracted", 10, "video", "Watching", 30, 5, 12, 40)},
        {"a negative increment adds 0", {m1, negative}, row(negative.ts, "", "", "unclear", 0, "", "", 30, 12, 12, 41)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = storage_test::schema_db();
        for (const auto& w : c.writes) {
            if (auto* v = std::get_if<Verdict>(&w)) verdict(db, "Code", "main.cpp", *v);
            if (auto* m = std::get_if<Metrics>(&w)) metrics(db, "Code", "main.cpp", *m);
        }
        EXPECT_EQ(only_row(db), c.expected);
    }
}

std::vector<std::string> titles(const std::vector<WindowActivityRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.window_title);
    return out;
}

TEST(WindowActivityRepo, RangeQueriesOrderingLimitAndBoundaries) {
    auto db = storage_test::schema_db();
    // title, app, latest_timestamp, updated_at
    const char* rows[][4] = {
        {"a", "Code", "2025-06-02T09:00:00+02:00", "2025-06-02T12:00:00+02:00"},
        {"b", "Code", "2025-06-02T10:00:00+02:00", "2025-06-02T11:00:00+02:00"},
        {"c", "Browser", "2025-06-02T09:30:00+02:00", "2025-06-02T13:00:00+02:00"},
        {"d", "code", "2025-06-02T09:45:00+02:00", "2025-06-02T09:45:00+02:00"},
        {"e", "Code", "2025-06-02T08:59:59+02:00", "2025-06-02T14:00:00+02:00"},
        {"f", "Code", "2025-06-02T11:00:00+02:00", "2025-06-02T15:00:00+02:00"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(add_input_metrics(db, r[1], r[0], r[2], 1, 0, 0, 0, r[3]).ok());
    }
    const std::string start = "2025-06-02T09:00:00+02:00", end = "2025-06-02T11:00:00+02:00";
    struct Case {
        const char* name;
        util::Result<std::vector<WindowActivityRow>> result;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"by updated_at, newest first", query_range(db, start, end, 10), {"c", "a", "b", "d"}},
        {"limit", query_range(db, start, end, 2), {"c", "a"}},
        {"one app by latest_timestamp", query_range_for_app(db, start, end, "Code", 10), {"b", "a"}},
        {"one app, limit", query_range_for_app(db, start, end, "Code", 1), {"b"}},
        {"app matched exactly", query_range_for_app(db, start, end, "code", 10), {"d"}},
        {"empty range", query_range(db, start, start, 10), {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result.ok()) << c.name << ": " << c.result.error();
        EXPECT_EQ(titles(*c.result), c.expected) << c.name;
    }
}

struct LabelRow {
    std::string app, title, label, category;
    std::int64_t score;
};

void add_labelled(Connection& db, const LabelRow& r, int order) {
    char ts[40];
    std::snprintf(ts, sizeof ts, "2025-06-02T10:%02d:%02d+02:00", order / 60, order % 60);
    ASSERT_TRUE(upsert_verdict(db, r.app, r.title, ts, "interval", "analyzed", r.category, r.score, "", r.label, ts)
                    .ok());
}

TEST(WindowActivityRepo, RecentLabelsSkipUnrelatedWindowsAndFallBackToAppAndTitle) {
    auto db = storage_test::schema_db();
    // Oldest first; the query lists the most recently updated first.
    const LabelRow rows[] = {
        {"Code", "a", "Oldest", "relevant", 90},
        {"Code", "b", "Same", "relevant", 90},
        {"Code", "c", "Same", "productive", 5},
        {"Tube", "d", "Video", "distracted", 90},
        {"News", "e", "Reading news", "not_relevant", 0},
        {"Chat", "f", "Chatting", "unclear", 30},
        {"Chat", "g", "Low but allowed", "unclear", 0},
        {"Chat", "h", "Half", "unclear", 50},
        {"Docs", "i", "Relevant low", "relevant", 10},
        {"Docs", "j", "Odd case", "Distracted", 60},
        {"Mail", "k", " \t ", "relevant", 70},
        {"Term", " build ", "  Trimmed  ", "relevant", 70},
        {" Web ", "", "", "relevant", 70},
    };
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) add_labelled(db, rows[i], i);
    struct Case {
        std::int64_t limit;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> all = {"Web :", "Trimmed", "Mail: k", "Odd case", "Relevant low", "Half",
                                          "Low but allowed", "Same", "Same", "Oldest"};
    const Case cases[] = {
        {0, {}},
        {3, {"Web :", "Trimmed", "Mail: k"}},
        {10, all},
        {-4, {}},
    };
    for (const auto& c : cases) {
        auto labels = query_recent_activity_labels_for_llm(db, c.limit);
        ASSERT_TRUE(labels.ok()) << labels.error();
        EXPECT_EQ(*labels, c.expected) << "limit " << c.limit;
    }
}

TEST(WindowActivityRepo, RecentLabelsReadAtMostTwelvePerLabelAndAtMost120Rows) {
    struct Case {
        std::int64_t limit;
        int unrelated_newest;  // unrelated windows updated after every related one
        std::size_t expected;
    };
    const Case cases[] = {
        {6, 71, 1},    // 72 rows read: the newest related window is the 72nd
        {6, 72, 0},    // ... and here the 73rd, beyond the rows read
        {1, 11, 1},    // 12 rows for a limit of 1
        {1, 12, 0},
        {200, 0, 120}, // 200 acts as 120
        {50, 0, 50},
        {50, 119, 1},  // the cap of 120 rows holds for limits of 10 and more
        {50, 120, 0},
    };
    for (const auto& c : cases) {
        auto db = storage_test::schema_db();
        int order = 0;
        for (int i = 0; i < 130; ++i) add_labelled(db, {"Code", "r" + std::to_string(i), "Work", "relevant", 90}, order++);
        for (int i = 0; i < c.unrelated_newest; ++i) {
            add_labelled(db, {"Tube", "u" + std::to_string(i), "Video", "distracted", 90}, order++);
        }
        auto labels = query_recent_activity_labels_for_llm(db, c.limit);
        ASSERT_TRUE(labels.ok()) << labels.error();
        EXPECT_EQ(labels->size(), c.expected) << "limit " << c.limit << ", unrelated " << c.unrelated_newest;
    }
}

}  // namespace
