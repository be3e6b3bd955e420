// The session writers that never fail outward, and the start-up repair of a
// session that an earlier run left open.
#include <gtest/gtest.h>

#include <limits>

#include "storage/activity_repo.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking_test_support.hpp"

namespace {

using tracking_test::HomeWithDatabase;
using Session = HomeWithDatabase::Session;
namespace fs = std::filesystem;

std::string stderr_of(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

TEST(TrackingSessionWriters, OpenAndCloseWriteTheSessionSilently) {
    HomeWithDatabase home;
    const std::string err = stderr_of([&] {
        tracking::open_tracking_session_safe(home.db(), "2027-01-15T09:00:00+01:00", "toggle");
        tracking::open_tracking_session_safe(home.db(), "2027-01-15T09:05:00+01:00", "tray_toggle");
        tracking::close_tracking_session_safe(home.db(), "2027-01-15T10:00:00+01:00");
        tracking::close_tracking_session_safe(home.db(), "2027-01-15T11:00:00+01:00");  // none open
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(home.sessions(),
              (std::vector<Session>{{"2027-01-15T09:00:00+01:00", "2027-01-15T10:00:00+01:00", "toggle"}}));
}

TEST(TrackingSessionWriters, FailuresArePrintedAndHandedToTheCorruptionCheck) {
    HomeWithDatabase home;
    // A folder where the file should be: the connection cannot be opened.
    const fs::path folder = home.db().parent_path() / "folder.db";
    fs::create_directories(folder);
    EXPECT_EQ(stderr_of([&] { tracking::open_tracking_session_safe(folder, "t", "toggle"); }),
              "[Tarnwick] open_session (toggle) could not open db: unable to open database file\n");
    EXPECT_EQ(stderr_of([&] { tracking::close_tracking_session_safe(folder, "t"); }),
              "[Tarnwick] close_session could not open db: unable to open database file\n");

    // A database without the table: the statement fails.
    const fs::path bare = home.db().parent_path() / "bare.db";
    util::sqlite::Connection::open(bare).exec("CREATE TABLE other (x)");
    EXPECT_EQ(stderr_of([&] { tracking::open_tracking_session_safe(bare, "t", "sleep_resume"); }),
              "[Tarnwick] open_session (sleep_resume) failed: no such table: tracking_sessions\n");
    EXPECT_EQ(stderr_of([&] { tracking::close_tracking_session_safe(bare, "t"); }),
              "[Tarnwick] close_session failed: no such table: tracking_sessions\n");
    EXPECT_FALSE(storage::db_health::REPAIRED_THIS_SESSION.load());

    // A damaged file is moved aside.
    const fs::path damaged = home.db().parent_path() / "damaged.db";
    test::write_text(damaged, "SQLite format 3" + std::string(4096, '\x11'));
    const std::string err = stderr_of([&] { tracking::open_tracking_session_safe(damaged, "t", "toggle"); });
    EXPECT_NE(err.find("[Tarnwick] open_session (toggle)"), std::string::npos) << err;
    EXPECT_TRUE(storage::db_health::REPAIRED_THIS_SESSION.load());
    EXPECT_FALSE(fs::exists(damaged));
}

// The previous run's buckets, written with their update times.
void add_bucket(HomeWithDatabase& home, const std::string& key, const std::string& updated_at) {
    auto db = home.connect();
    storage::activity_repo::ActivityBucketRow row;
    row.bucket_start = key;
    row.updated_at = updated_at;
    ASSERT_TRUE(storage::activity_repo::upsert_bucket(db, row).ok());
}

TEST(SessionLeftOpen, TheLastSignOfLifeIsTheLatestBucketUpdateAsAnInstant) {
    HomeWithDatabase home;
    auto none = tracking::last_sign_of_life(home.db());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    // The autumn change: the later instant has the smaller text. A row
    // rewritten while tracking was off can be an older bucket.
    add_bucket(home, "2026-10-25T02:45:00+02:00", "2026-10-25T02:59:59+02:00");
    add_bucket(home, "2026-10-25T02:05:00+01:00", "2026-10-25T02:09:30.500000+01:00");
    add_bucket(home, "2026-10-24T23:00:00+02:00", "2026-10-25T02:10:00+01:00");
    add_bucket(home, "2026-10-20T10:00:00+02:00", "not a time");
    auto latest = tracking::last_sign_of_life(home.db());
    ASSERT_TRUE(latest.ok());
    ASSERT_TRUE(latest->has_value());
    EXPECT_EQ(util::time::to_rfc3339(**latest), "2026-10-25T02:10:00+01:00");

    EXPECT_FALSE(tracking::last_sign_of_life(home.db().parent_path() / "missing" / "x.db").ok());
}

TEST(SessionLeftOpen, IsClosedAtTheLastSignOfLifeOrAtItsOwnStart) {
    test::TimeZone tz{"Europe/Berlin"};
    const std::string start = "2027-01-15T09:00:00+01:00";
    struct Case {
        const char* name;
        std::optional<std::string> last_sign;
        std::string expected_end;
    };
    const Case cases[] = {
        {"closed at the last write", "2027-01-15T09:40:12.250+01:00", "2027-01-15T09:40:12.250+01:00"},
        {"another offset compares as an instant", "2027-01-15T08:40:00+00:00",
         "2027-01-15T09:40:00+01:00"},
        {"no later sign: its own start", "2027-01-15T08:59:59+01:00", start},
        {"no sign at all: its own start", std::nullopt, start},
        {"a sign in the future ends it now", "2027-01-15T12:00:00+01:00", "2027-01-15T11:00:00+01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeWithDatabase home;
        home.add_session("2027-01-15T08:00:00+01:00", "2027-01-15T08:30:00+01:00", "toggle");
        home.add_session(start, std::nullopt, "startup_restore");
        test::FakeClock clock;  // 2027-01-15T09:00:00+01:00 ...
        clock.advance(std::chrono::hours(2));
        std::optional<util::time::ZonedTime> sign;
        if (c.last_sign) sign = util::time::parse_rfc3339(*c.last_sign);
        tracking::close_session_left_open(home.db(), sign, clock);
        EXPECT_EQ(home.sessions().back(), (Session{start, c.expected_end, "startup_restore"}));
        EXPECT_EQ(home.sessions().front().ended_at, "2027-01-15T08:30:00+01:00");
    }
}

TEST(SessionLeftOpen, NothingOpenChangesNothing) {
    HomeWithDatabase home;
    home.add_session("2027-01-15T08:00:00+01:00", "2027-01-15T08:30:00+01:00", "toggle");
    const auto before = home.sessions();
    tracking::close_session_left_open(home.db(), util::time::parse_rfc3339("2027-01-15T09:00:00+01:00"));
    EXPECT_EQ(home.sessions(), before);
}

TEST(TrackingSessionItem, JsonKeysInOrder) {
    const tracking::TrackingSessionItem item{"2027-01-15T10:00:00+01:00", "2027-01-15T11:00:00+01:00", 3600, ""};
    EXPECT_EQ(util::json::dump_compact(tracking::to_json(std::vector{item})),
              R"([{"started_at":"2027-01-15T10:00:00+01:00","paused_at":"2027-01-15T11:00:00+01:00",)"
              R"("total_seconds":3600,"source":""}])");
}

// The page's list: sessions clipped to the period and to the present.
class SessionList : public ::testing::Test {
protected:
    SessionList() { clock.advance(std::chrono::hours(3)); }  // 2027-01-15T12:00:00+01:00

    void add(const std::string& started, const std::optional<std::string>& ended,
             const std::optional<std::string>& source) {
        auto db = home.connect();
        auto st = db.prepare("INSERT INTO tracking_sessions (started_at, ended_at, source) VALUES (?1, ?2, ?3)");
        st.bind_all(started, ended, source);
        st.execute();
    }
    std::vector<tracking::TrackingSessionItem> list(const std::string& period, std::optional<std::int64_t> shift) {
        auto items = tracking::get_tracking_sessions(period, shift, clock);
        EXPECT_TRUE(items.ok()) << items.error();
        return items.value_or({});
    }

    test::TimeZone tz{"Europe/Berlin"};
    HomeWithDatabase home;
    test::FakeClock clock;  // 2027-01-15T09:00:00+01:00
};

TEST_F(SessionList, SessionsAreClippedToThePeriodAndThePresent) {
    add("2027-01-13T10:00:00+01:00", "2027-01-13T11:00:00+01:00", "toggle");
    add("2027-01-14T23:00:00+01:00", "2027-01-15T01:00:00+01:00", "tray_toggle");
    add("2027-01-15T08:00:00+01:00", "2027-01-15T08:00:00.600+01:00", "toggle");  // under a second
    add("2027-01-15T08:10:00+01:00", "2027-01-15T08:10:01.200+01:00", std::nullopt);
    add("2027-01-15T08:15:00 not a time", "2027-01-15T08:20:00+01:00", "toggle");  // skipped
    add("2027-01-15T09:00:00+01:00", "not a time", "sleep_resume");                // runs to the end
    add("2027-01-15T11:30:00+01:00", std::nullopt, "startup_restore");
    using Item = tracking::TrackingSessionItem;
    const std::vector<Item> today = {
        {"2027-01-15T00:00:00+01:00", "2027-01-15T01:00:00+01:00", 3600, "tray_toggle"},
        {"2027-01-15T08:10:00+01:00", "2027-01-15T08:10:01.200+01:00", 1, ""},
        {"2027-01-15T09:00:00+01:00", "2027-01-15T12:00:00+01:00", 10800, "sleep_resume"},
        {"2027-01-15T11:30:00+01:00", "2027-01-15T12:00:00+01:00", 1800, "startup_restore"},
    };
    EXPECT_EQ(list("daily", std::nullopt), today);
    EXPECT_EQ(list("", 0), today);  // any other text is one day
    EXPECT_EQ(list("daily", -1),
              (std::vector<Item>{{"2027-01-14T23:00:00+01:00", "2027-01-15T00:00:00+01:00", 3600, "tray_toggle"}}));
    const auto week = list("weekly", 0);
    ASSERT_EQ(week.size(), 5u);
    EXPECT_EQ(week[0], (Item{"2027-01-13T10:00:00+01:00", "2027-01-13T11:00:00+01:00", 3600, "toggle"}));
    EXPECT_EQ(week[1].total_seconds, 7200);
}

TEST_F(SessionList, AnOpenSessionEndsNowOrAtTheEndOfAnEarlierDay) {
    add("2027-01-14T22:00:00+01:00", std::nullopt, "startup_restore");
    EXPECT_EQ(list("daily", -1),
              (std::vector<tracking::TrackingSessionItem>{
                  {"2027-01-14T22:00:00+01:00", "2027-01-15T00:00:00+01:00", 7200, "startup_restore"}}));
    EXPECT_EQ(list("daily", 0),
              (std::vector<tracking::TrackingSessionItem>{
                  {"2027-01-15T00:00:00+01:00", "2027-01-15T12:00:00+01:00", 43200, "startup_restore"}}));
}

TEST_F(SessionList, AFuturePeriodIsEmptyWithoutAQuery) {
    home.connect().exec("DROP TABLE tracking_sessions");
    EXPECT_TRUE(list("daily", 1).empty());
    EXPECT_TRUE(list("monthly", 40).empty());
    auto failed = tracking::get_tracking_sessions("daily", 0, clock);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no such table: tracking_sessions");
}

TEST_F(SessionList, ErrorsAreTexts) {
    for (std::int64_t shift : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                               std::int64_t{200'000}}) {
        auto items = tracking::get_tracking_sessions("daily", shift, clock);
        ASSERT_FALSE(items.ok());
        EXPECT_EQ(items.error(), "Day shift out of range: " + std::to_string(shift));
    }
}

}  // namespace
