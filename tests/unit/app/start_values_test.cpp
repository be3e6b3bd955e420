#include <gtest/gtest.h>

#include <limits>

#include "app/start_values.hpp"
#include "app/startup.hpp"
#include "support/test_support.hpp"
#include "util/sqlite.hpp"

namespace sv = app::start_values;
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

TEST(StartValues, CaptureIntervalIsClamped) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 5}, {4, 5}, {5, 5}, {15, 15}, {3600, 3600}, {3601, 3600}, {100000, 3600}, {kMax, 3600}};
    for (auto [in, out] : cases) EXPECT_EQ(sv::capture_interval_secs(in), out) << in;
}

TEST(StartValues, CacheLifetime) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 60}, {1, 60}, {15, 900}, {240, 14400}, {241, 14400}, {1000, 14400}, {kMax, 14400}};
    for (auto [in, out] : cases) EXPECT_EQ(sv::cache_ttl_secs(in), out) << in;
}

namespace {

struct Row {
    const char* timestamp;
    std::optional<std::string> category;
    std::optional<std::int64_t> score;
};

std::filesystem::path make_db(const test::TempDir& dir, const std::vector<Row>& rows) {
    auto path = dir / "tarnwick.db";
    auto db = util::sqlite::Connection::open(path);
    db.exec("CREATE TABLE capture_classifications (id INTEGER PRIMARY KEY, timestamp TEXT NOT NULL, "
            "llm_category TEXT, relevance_score INTEGER)");
    for (const auto& r : rows) {
        db.prepare("INSERT INTO capture_classifications (timestamp, llm_category, relevance_score) VALUES (?1, ?2, ?3)")
            .bind_all(r.timestamp, r.category, r.score)
            .execute();
    }
    return path;
}

}  // namespace

TEST(StartValues, OffTaskFollowsTheNewestStoredCapture) {
    struct Case {
        std::optional<std::string> category;
        std::optional<std::int64_t> score;
        bool off_task;
    };
    const Case cases[] = {
        {"unclear", 30, true},   {"unclear", 0, false},      {"unclear", 50, false}, {"not_relevant", 0, true},
        {"distracted", 90, true}, {"relevant", 10, false},   {"productive", 1, false},
        {std::nullopt, 30, false}, {"unclear", std::nullopt, false}, {"not_relevant", std::nullopt, false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Older rows (by timestamp, not by insertion) say the opposite.
        auto path = make_db(dir, {{"2024-05-01T10:00:00+02:00", c.category, c.score},
                                  {"2024-05-01T09:59:59+02:00", c.off_task ? "relevant" : "distracted", 90},
                                  {"2024-04-30T23:00:00+02:00", "unclear", c.off_task ? 0 : 20}});
        EXPECT_EQ(sv::off_task(path), c.off_task) << c.category.value_or("NULL") << " " << c.score.value_or(-1);
    }
}

TEST(StartValues, OffTaskIsFalseWithoutAUsableRow) {
    test::TempDir dir;
    EXPECT_FALSE(sv::off_task(make_db(dir, {})));                       // an empty table
    EXPECT_FALSE(sv::off_task(std::nullopt));                           // no path (no home folder)
    EXPECT_FALSE(sv::off_task(dir / "missing" / "tarnwick.db"));        // no connection
    {
        auto db = util::sqlite::Connection::open(dir / "other.db");
        db.exec("CREATE TABLE unrelated (x)");
    }
    EXPECT_FALSE(sv::off_task(dir / "other.db"));                       // a failing query
    test::write_text(dir / "junk.db", std::string(2048, 'j'));
    EXPECT_FALSE(sv::off_task(dir / "junk.db"));                        // not a database
    {
        auto db = util::sqlite::Connection::open(dir / "typed.db");
        db.exec("CREATE TABLE capture_classifications (timestamp TEXT, llm_category, relevance_score);"
                "INSERT INTO capture_classifications VALUES ('t', 'unclear', '30')");
    }
    EXPECT_FALSE(sv::off_task(dir / "typed.db"));                       // a score stored as text
}

TEST(Startup, RecomputedDatabasePath) {
    EXPECT_EQ(app::startup::recomputed_db_path(std::filesystem::path("/home/u")), "/home/u/.tarnwick/tarnwick.db");
    EXPECT_EQ(app::startup::recomputed_db_path(std::nullopt), "tarnwick.db");
}
