// Every store reads its columns strictly by type: a text column must hold
// valid UTF-8 text and an integer column an integer, or the whole read fails
// with the database's error. A loosened copy of the table lets a test put
// values of any type into any column.
#include <cctype>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "storage/activity_repo.hpp"
#include "storage/capture_repo.hpp"
#include "storage/report_repo.hpp"
#include "storage/tracking_repo.hpp"
#include "storage/window_activity_repo.hpp"
#include "store_test_db.hpp"

namespace {

using util::sqlite::Connection;
namespace activity = storage::activity_repo;
namespace capture = storage::capture_repo;
namespace tracking = storage::tracking_repo;
namespace window = storage::window_activity_repo;
namespace report = storage::report_repo;

const std::string kStart = "2025-06-02T00:00:00+02:00";
const std::string kEnd = "2025-06-03T00:00:00+02:00";

void seed(Connection& db) {
    activity::ActivityBucketRow bucket;
    bucket.bucket_start = "2025-06-02T10:00:00+02:00";
    bucket.updated_at = "2025-06-02T10:00:01+02:00";
    ASSERT_TRUE(activity::upsert_bucket(db, bucket).ok());
    capture::CaptureClassification c;
    c.timestamp = "2025-06-02T10:00:00+02:00";
    c.llm_category = "relevant";
    ASSERT_TRUE(capture::insert(db, c).ok());
    ASSERT_TRUE(tracking::open_session(db, "2025-06-02T09:00:00+02:00", "startup_restore").ok());
    ASSERT_TRUE(window::upsert_verdict(db, "Code", "main.cpp", "2025-06-02T10:00:00+02:00", "interval", "analyzed",
                                       "relevant", 90, "", "Coding", "2025-06-02T10:00:00+02:00")
                    .ok());
    ASSERT_TRUE(report::upsert(db, {"daily", "2025-06-02", "2025-06-02", "", "# Day", "[]", 1, 2, "m",
                                    "2025-06-02T20:00:00+02:00"})
                    .ok());
}

template <class T>
util::Status status_of(const util::Result<T>& r) {
    if (r.ok()) return {};
    return util::make_error(r.error());
}

struct Case {
    const char* name;
    const char* table;
    const char* update;  // SET clause
    std::function<util::Status(Connection&)> read;
    const char* error;  // expected error text, or nullptr when the read must succeed
};

util::Status buckets(Connection& db) { return status_of(activity::range_query(db, kStart, kEnd)); }
util::Status bucket_figures(Connection& db) { return status_of(activity::range_figures(db, kStart, kEnd)); }
util::Status verdicts(Connection& db) { return status_of(capture::range_classifications(db, kStart, kEnd)); }
util::Status samples(Connection& db) { return status_of(capture::range_activity_samples(db, kStart, kEnd)); }
util::Status overlaps(Connection& db) { return status_of(tracking::query_overlap_sessions(db, kStart, kEnd)); }
util::Status sessions(Connection& db) { return status_of(tracking::query_sessions_in_range(db, kStart, kEnd)); }
util::Status windows(Connection& db) { return status_of(window::query_range(db, kStart, kEnd, 10)); }
util::Status app_windows(Connection& db) { return status_of(window::query_range_for_app(db, kStart, kEnd, "Code", 10)); }
util::Status labels(Connection& db) { return status_of(window::query_recent_activity_labels_for_llm(db, 5)); }
util::Status reports(Connection& db) { return status_of(report::list_all(db)); }
util::Status report_one(Connection& db) { return status_of(report::get_by_id(db, 1)); }
util::Status daily_reports(Connection& db) { return status_of(report::daily_reports_in_range(db, "2025-06-01", "2025-06-07")); }

const Case kCases[] = {
    {"bucket count holding text", "activity_buckets_5m", "tracked_seconds = 'many'", buckets,
     "Invalid column type Text at index: 1, name: tracked_seconds"},
    {"bucket count holding a float", "activity_buckets_5m", "keyboard_count = 2.5", buckets,
     "Invalid column type Real at index: 3, name: keyboard_count"},
    {"bucket text holding an integer", "activity_buckets_5m", "updated_at = 12", buckets,
     "Invalid column type Integer at index: 9, name: updated_at"},
    {"bucket series not UTF-8", "activity_buckets_5m", "mouse_series_json = CAST(x'5bff5d' AS TEXT)", buckets,
     "Invalid UTF-8 text at index: 7, name: mouse_series_json"},
    {"bucket distance holding text", "activity_buckets_5m", "mouse_total_distance = 'far'", buckets,
     "Invalid column type Text at index: 5, name: mouse_total_distance"},
    {"bucket score holding an integer", "activity_buckets_5m", "bot_risk_score = 1", buckets, nullptr},
    {"bucket figure holding text", "activity_buckets_5m", "active_seconds = 'some'", bucket_figures,
     "Invalid column type Text at index: 2, name: active_seconds"},
    {"bucket figure score holding text", "activity_buckets_5m", "bot_risk_score = 'low'", bucket_figures,
     "Invalid column type Text at index: 5, name: bot_risk_score"},
    {"bucket figures pass over the series", "activity_buckets_5m", "mouse_series_json = CAST(x'5bff5d' AS TEXT)",
     bucket_figures, nullptr},

    {"verdict category holding an integer", "capture_classifications", "llm_category = 5", verdicts,
     "Invalid column type Integer at index: 1, name: llm_category"},
    {"verdict score holding text", "capture_classifications", "relevance_score = '80'", verdicts,
     "Invalid column type Text at index: 2, name: relevance_score"},
    {"sample app holding an integer", "capture_classifications", "app = 7", samples,
     "Invalid column type Integer at index: 0, name: app"},
    {"sample goal holding a blob", "capture_classifications", "goal = x'00'", samples,
     "Invalid column type Blob at index: 4, name: goal"},
    {"sample score holding a float", "capture_classifications", "relevance_score = 1.5", samples,
     "Invalid column type Real at index: 3, name: relevance_score"},
    {"sample nulls read as defaults", "capture_classifications", "app = NULL, goal = NULL, relevance_score = NULL",
     samples, nullptr},

    {"session start holding an integer", "tracking_sessions", "started_at = 5", overlaps,
     "Invalid column type Integer at index: 0, name: started_at"},
    {"session start holding an integer, details", "tracking_sessions", "started_at = 5", sessions,
     "Invalid column type Integer at index: 0, name: started_at"},
    {"session source holding an integer", "tracking_sessions", "source = 3", sessions,
     "Invalid column type Integer at index: 2, name: source"},
    {"session source null", "tracking_sessions", "source = NULL", sessions, nullptr},

    {"window title holding an integer", "window_activity_state", "window_title = 42", windows,
     "Invalid column type Integer at index: 1, name: window_title"},
    {"window score holding text", "window_activity_state", "relevance_score = 'high'", app_windows,
     "Invalid column type Text at index: 6, name: relevance_score"},
    {"window counter null", "window_activity_state", "mouse_actions = NULL", windows,
     "Invalid column type Null at index: 12, name: mouse_actions"},
    {"window label not UTF-8", "window_activity_state", "activity_label = CAST(x'c328' AS TEXT)", labels,
     "Invalid UTF-8 text at index: 2, name: activity_label"},
    {"window category holding an integer", "window_activity_state", "llm_category = 5", labels,
     "Invalid column type Integer at index: 3, name: llm_category"},

    {"report id holding text", "reports", "id = 'one'", reports,
     "Invalid column type Text at index: 0, name: id"},
    {"report seconds holding a float", "reports", "focus_seconds = 1.5", report_one,
     "Invalid column type Real at index: 7, name: focus_seconds"},
    {"report markdown null", "reports", "markdown = NULL", daily_reports,
     "Invalid column type Null at index: 5, name: markdown"},
    {"report share link holding an integer", "reports", "share_url = 9", reports,
     "Invalid column type Integer at index: 12, name: share_url"},
    {"report share fields null", "reports", "share_id = NULL", report_one, nullptr},
};

class StoreTyping : public ::testing::TestWithParam<Case> {};

TEST_P(StoreTyping, ReadsColumnsStrictly) {
    const Case& c = GetParam();
    auto db = storage_test::schema_db();
    seed(db);
    storage_test::loosen(db, c.table);
    db.exec(std::string("UPDATE ") + c.table + " SET " + c.update);
    util::Status read = c.read(db);
    if (c.error) {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    } else {
        EXPECT_TRUE(read.ok()) << read.error();
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
    std::string name = param_info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllStores, StoreTyping, ::testing::ValuesIn(kCases), case_name);

}  // namespace
