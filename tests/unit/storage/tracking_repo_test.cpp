#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/tracking_repo.hpp"
#include "store_test_db.hpp"
#include "support/test_support.hpp"

namespace {

using namespace storage::tracking_repo;

void add_session(util::sqlite::Connection& db, const char* started, const char* ended, const char* source) {
    auto st = db.prepare("INSERT INTO tracking_sessions (started_at, ended_at, source) VALUES (?1, ?2, ?3)");
    st.bind(1, started);
    ended ? st.bind(2, ended) : st.bind(2, nullptr);
    source ? st.bind(3, source) : st.bind(3, nullptr);
    st.execute();
}

std::vector<TrackingSessionDetailRow> all_sessions(util::sqlite::Connection& db) {
    auto st = db.prepare("SELECT started_at, ended_at, source FROM tracking_sessions ORDER BY id");
    std::vector<TrackingSessionDetailRow> rows;
    while (st.step()) rows.push_back({st.text(0), st.opt_text(1), st.opt_text(2)});
    return rows;
}

util::time::ZonedTime at(const char* rfc3339) { return *util::time::parse_rfc3339(rfc3339); }

TEST(TrackingRepo, OpenSessionInsertsOnlyWhenNoneIsOpen) {
    auto db = storage_test::schema_db();
    ASSERT_TRUE(open_session(db, "2025-06-02T09:00:00+02:00", "startup_restore").ok());
    ASSERT_TRUE(open_session(db, "2025-06-02T09:05:00+02:00", "tray").ok());
    EXPECT_EQ(all_sessions(db),
              (std::vector<TrackingSessionDetailRow>{{"2025-06-02T09:00:00+02:00", std::nullopt, "startup_restore"}}));
    ASSERT_TRUE(close_session(db, "2025-06-02T10:00:00+02:00").ok());
    ASSERT_TRUE(open_session(db, "2025-06-02T10:30:00+02:00", "page").ok());
    EXPECT_EQ(all_sessions(db),
              (std::vector<TrackingSessionDetailRow>{
                  {"2025-06-02T09:00:00+02:00", "2025-06-02T10:00:00+02:00", "startup_restore"},
                  {"2025-06-02T10:30:00+02:00", std::nullopt, "page"}}));
}

TEST(TrackingRepo, NewestOpenSession) {
    auto db = storage_test::schema_db();
    auto none = newest_open_session(db);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::nullopt);
    add_session(db, "2025-06-02T08:00:00+02:00", "2025-06-02T08:30:00+02:00", "a");
    add_session(db, "2025-06-02T09:00:00+02:00", nullptr, "b");
    add_session(db, "2025-06-02T09:30:00+02:00", nullptr, "c");
    add_session(db, "2025-06-02T10:00:00+02:00", "2025-06-02T10:30:00+02:00", "d");
    auto newest = newest_open_session(db);
    ASSERT_TRUE(newest.ok()) << newest.error();
    EXPECT_EQ(*newest, (TrackingSessionRow{"2025-06-02T09:30:00+02:00", std::nullopt}));
}

TEST(TrackingRepo, CloseSessionEndsOnlyTheLatestOpenSession) {
    auto db = storage_test::schema_db();
    ASSERT_TRUE(close_session(db, "2025-06-02T08:00:00+02:00").ok());  // none open
    EXPECT_TRUE(all_sessions(db).empty());
    add_session(db, "2025-06-02T09:00:00+02:00", nullptr, "a");
    add_session(db, "2025-06-02T09:30:00+02:00", nullptr, "b");
    add_session(db, "2025-06-02T09:10:00+02:00", nullptr, "c");
    ASSERT_TRUE(close_session(db, "2025-06-02T10:00:00+02:00").ok());
    auto rows = all_sessions(db);
    EXPECT_EQ(rows[0].ended_at, std::nullopt);
    EXPECT_EQ(rows[1].ended_at, "2025-06-02T10:00:00+02:00");
    EXPECT_EQ(rows[2].ended_at, std::nullopt);
}

TEST(TrackingRepo, CallersOpeningAtOnceLeaveOneOpenSession) {
    test::TempDir dir;
    const auto path = dir / "t.db";
    {
        auto db = util::sqlite::Connection::open(path);
        db.exec("PRAGMA journal_mode=WAL;");
        ASSERT_TRUE(storage::schema::create_all(db).ok());
    }
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        std::vector<util::sqlite::Connection> conns;
        for (int i = 0; i < kThreads; ++i) {
            conns.push_back(util::sqlite::Connection::open(path));
            conns.back().busy_timeout(std::chrono::seconds(5));
        }
        std::latch go(kThreads);
        std::vector<std::string> errors(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                auto opened = open_session(conns[i], "2025-06-02T09:00:0" + std::to_string(i) + "+02:00", "race");
                if (!opened) errors[i] = opened.error();
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& e : errors) EXPECT_EQ(e, "");
        EXPECT_EQ(storage_test::count_rows(conns[0], "SELECT COUNT(*) FROM tracking_sessions WHERE ended_at IS NULL"),
                  1)
            << "round " << round;
        ASSERT_TRUE(close_session(conns[0], "2025-06-02T10:00:00+02:00").ok());
    }
}

TEST(TrackingRepo, OverlapQueriesListSessionsCrossingTheRange) {
    auto db = storage_test::schema_db();
    add_session(db, "2025-06-02T08:00:00+02:00", "2025-06-02T09:30:00+02:00", "a");  // ends inside
    add_session(db, "2025-06-02T07:00:00+02:00", "2025-06-02T09:00:00+02:00", "b");  // ends at range start
    add_session(db, "2025-06-02T12:00:00+02:00", nullptr, "c");                      // starts at range end
    add_session(db, "2025-06-02T10:00:00+02:00", nullptr, nullptr);                  // open, inside
    add_session(db, "2025-06-02T09:15:00+02:00", "2025-06-02T09:45:00+02:00", "e");  // wholly inside
    add_session(db, "2025-06-01T23:00:00+02:00", "2025-06-02T13:00:00+02:00", "f");  // spans the range
    const char* start = "2025-06-02T09:00:00+02:00";
    const char* end = "2025-06-02T12:00:00+02:00";

    auto rows = query_overlap_sessions(db, start, end);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(*rows, (std::vector<TrackingSessionRow>{
                         {"2025-06-01T23:00:00+02:00", "2025-06-02T13:00:00+02:00"},
                         {"2025-06-02T08:00:00+02:00", "2025-06-02T09:30:00+02:00"},
                         {"2025-06-02T09:15:00+02:00", "2025-06-02T09:45:00+02:00"},
                         {"2025-06-02T10:00:00+02:00", std::nullopt},
                     }));
    auto details = query_sessions_in_range(db, start, end);
    ASSERT_TRUE(details.ok()) << details.error();
    EXPECT_EQ(*details, (std::vector<TrackingSessionDetailRow>{
                            {"2025-06-01T23:00:00+02:00", "2025-06-02T13:00:00+02:00", "f"},
                            {"2025-06-02T08:00:00+02:00", "2025-06-02T09:30:00+02:00", "a"},
                            {"2025-06-02T09:15:00+02:00", "2025-06-02T09:45:00+02:00", "e"},
                            {"2025-06-02T10:00:00+02:00", std::nullopt, std::nullopt},
                        }));
}

TEST(TrackingRepo, OverlapSeconds) {
    struct Case {
        const char* name;
        TrackingSessionRow row;
        std::int64_t expected;
    };
    const auto from = at("2025-06-02T09:00:00+02:00");
    const auto to = at("2025-06-02T10:00:00+02:00");
    const Case cases[] = {
        {"fractions truncated", {"2025-06-02T09:00:00.900+02:00", "2025-06-02T09:00:02.100+02:00"}, 1},
        {"open runs to the end", {"2025-06-02T09:30:00+02:00", std::nullopt}, 1800},
        {"clipped at both ends", {"2025-06-02T08:00:00+02:00", "2025-06-02T11:00:00+02:00"}, 3600},
        {"wholly before", {"2025-06-02T07:00:00+02:00", "2025-06-02T08:00:00+02:00"}, 0},
        {"wholly after", {"2025-06-02T10:30:00+02:00", std::nullopt}, 0},
        {"unparsable start", {"yesterday", "2025-06-02T09:10:00+02:00"}, 0},
        {"unparsable end counts as open", {"2025-06-02T09:50:00+02:00", "soon"}, 600},
        {"other offsets compare as instants", {"2025-06-02T07:15:00+00:00", "2025-06-02T09:20:00+02:00"}, 300},
        {"end before start", {"2025-06-02T09:40:00+02:00", "2025-06-02T09:20:00+02:00"}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(overlap_seconds(c.row, from, to), c.expected) << c.name;
}

}  // namespace
