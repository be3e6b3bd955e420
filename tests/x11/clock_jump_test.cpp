// The real activity sampler and watchdog when the wall clock jumps two hours
// ahead while the monotonic clock runs on: the wall clock is faked with
// libfaketime (its offset changed during the run through its timestamp file).
#include <algorithm>
#include <future>
#include <thread>

#include "domain/periods.hpp"
#include "storage/activity_repo.hpp"
#include "support/test_support.hpp"
#include "util/sqlite.hpp"

// Xlib last: its macros clash with the names above.
#include "x11_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::activity_repo::ActivityBucketRow;

const fs::path kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

std::vector<ActivityBucketRow> rows(const fs::path& db) {
    try {
        auto conn = util::sqlite::Connection::open(db, false);
        conn.busy_timeout(std::chrono::seconds(10));
        auto all = storage::activity_repo::range_query(conn, "", "~");
        return all.value_or({});
    } catch (const std::exception&) {
        return {};
    }
}

util::time::Instant instant(const std::string& text) {
    auto t = util::time::parse_rfc3339(text);
    EXPECT_TRUE(t) << text;
    return t ? t->instant : util::time::Instant{};
}

TEST(ClockJump, TwoHoursAheadSplitTheBucketsAndRaiseNoStall) {
    SKIP_WITHOUT_DISPLAY();
    if (!fs::exists(kFaketime)) GTEST_SKIP() << "libfaketime is not installed";
    test::TempDir home;
    test::TempDir work;
    const fs::path stamp = work / "faketime";
    test::write_text(stamp, "+0\n");
    const fs::path db = home.path() / ".tarnwick" / "tarnwick.db";

    auto probe = std::async(std::launch::async, [&] {
        return x11test::run(x11test::tool("clock-probe"), {"40"},
                            {{"HOME", home.path().string()},
                             {"LD_PRELOAD", kFaketime.string()},
                             {"FAKETIME_TIMESTAMP_FILE", stamp.string()},
                             {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                             {"FAKETIME_CACHE_DURATION", "1"}},
                            90s);
    });

    // The first bucket is written in real time.
    ASSERT_TRUE(x11test::wait_until([&] { return !rows(db).empty(); }, 30s));
    std::this_thread::sleep_for(7s);  // a few watchdog passes with fresh heartbeats
    const auto first = rows(db);
    ASSERT_EQ(first.size(), 1u);
    const std::string old_key = first[0].bucket_start;

    const auto jumped_at = std::chrono::system_clock::now();
    test::write_text(stamp, "+2h\n");
    const auto result = probe.get();
    ASSERT_TRUE(result.finished) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;

    // No stall: the pass after the jump judged nothing, and the heartbeats
    // written after it are fresh in the new time.
    EXPECT_NE(result.out.find("stalled=0"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.out.find("event "), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("[Watchdog]"), std::string::npos) << result.err;

    const auto all = rows(db);
    ASSERT_GE(all.size(), 2u);
    // The old bucket was written once more when the jump was seen, in the
    // new time, and the later rows lie in the new time's buckets.
    const auto old_row = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.bucket_start == old_key; });
    ASSERT_NE(old_row, all.end());
    EXPECT_GE(old_row->tracked_seconds, 5);
    EXPECT_GT(instant(old_row->updated_at), jumped_at + 1h);
    const std::string new_key = domain::periods::bucket_start_for_time(util::time::to_local(jumped_at + 2h));
    for (const auto& r : all) {
        if (r.bucket_start == old_key) continue;
        EXPECT_GE(instant(r.bucket_start), instant(new_key)) << r.bucket_start;
        EXPECT_GT(instant(r.updated_at), jumped_at + 2h - 1min) << r.updated_at;
        EXPECT_GE(r.tracked_seconds, 1) << r.bucket_start;
    }
}

}  // namespace
