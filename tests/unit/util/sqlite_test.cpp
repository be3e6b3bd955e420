#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

#include <sqlite3.h>

#include "support/test_support.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace sq = util::sqlite;

namespace {

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB);"
                 "INSERT INTO t VALUES ('a', 1, 1.5, x'00'), ('b', NULL, NULL, NULL), ('c', 3, 2, NULL);");
    }
    template <class F>
    std::string error_of(F&& f) {
        auto r = util::capture_errors(std::forward<F>(f));
        return r.ok() ? "no error" : r.error();
    }
    test::TempDir dir_;
    sq::Connection db_ = sq::Connection::open(dir_ / "t.db");
};

}  // namespace

TEST_F(SqliteTest, NumberedParametersBindByPosition) {
    auto st = db_.prepare("SELECT ?2 || ?1, ?1 || ?1, ?3, ?4, ?5");
    st.bind_all(std::string("x"), "y", std::int64_t{-7}, 0.25, nullptr);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "yx");
    EXPECT_EQ(st.text(1), "xx");
    EXPECT_EQ(st.int64(2), -7);
    EXPECT_EQ(st.real(3), 0.25);
    EXPECT_TRUE(st.is_null(4));
    EXPECT_FALSE(st.step());

    auto ins = db_.prepare("INSERT INTO t (k, n) VALUES (?1, ?2)");
    ins.bind(1, "d").bind(2, std::optional<std::int64_t>{}).execute();
    ins.reset();
    EXPECT_EQ(ins.bind(1, "e").bind(2, std::optional<std::int64_t>{9}).execute(), 1);
    EXPECT_EQ(db_.last_insert_rowid(), 5);
    auto q = db_.prepare("SELECT n FROM t WHERE k = ?1");
    q.bind(1, "d");
    ASSERT_TRUE(q.step());
    EXPECT_TRUE(q.is_null(0));
    q.reset();
    q.bind(1, "e");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.int64(0), 9);

    EXPECT_EQ(db_.prepare("UPDATE t SET n = 0 WHERE n IS NOT NULL").execute(), 3);
    EXPECT_EQ(db_.changes(), 3);
}

TEST_F(SqliteTest, StrictGettersRefuseNullAndOtherTypes) {
    auto st = db_.prepare("SELECT k, n, r, b FROM t ORDER BY k");
    ASSERT_TRUE(st.step());  // 'a', 1, 1.5, blob
    EXPECT_EQ(st.text(0), "a");
    EXPECT_EQ(st.int64(1), 1);
    EXPECT_EQ(st.real(2), 1.5);
    EXPECT_EQ(st.real(1), 1.0);  // an integer reads as a real
    EXPECT_EQ(error_of([&] { return st.int64(0); }), "Invalid column type Text at index: 0, name: k");
    EXPECT_EQ(error_of([&] { return st.text(1); }), "Invalid column type Integer at index: 1, name: n");
    EXPECT_EQ(error_of([&] { return st.int64(2); }), "Invalid column type Real at index: 2, name: r");
    EXPECT_EQ(error_of([&] { return st.text(3); }), "Invalid column type Blob at index: 3, name: b");

    ASSERT_TRUE(st.step());  // 'b', NULL, NULL, NULL
    EXPECT_EQ(error_of([&] { return st.int64(1); }), "Invalid column type Null at index: 1, name: n");
    EXPECT_EQ(error_of([&] { return st.text(3); }), "Invalid column type Null at index: 3, name: b");
    EXPECT_EQ(error_of([&] { return st.real(2); }), "Invalid column type Null at index: 2, name: r");
    EXPECT_EQ(st.opt_int64(1), std::nullopt);
    EXPECT_EQ(st.opt_text(3), std::nullopt);
    EXPECT_EQ(st.opt_real(2), std::nullopt);
    EXPECT_EQ(st.int64_or_zero(1), 0);
    EXPECT_EQ(st.text_or_empty(3), "");
    EXPECT_EQ(st.real_or_zero(2), 0.0);
    try {
        (void)st.int64(1);
        FAIL();
    } catch (const sq::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_MISMATCH);
    }

    ASSERT_TRUE(st.step());  // 'c', 3, 2 stored in a REAL column
    EXPECT_EQ(st.opt_int64(1), 3);
    EXPECT_EQ(st.real(2), 2.0);
    EXPECT_EQ(error_of([&] { return st.opt_text(1); }), "Invalid column type Integer at index: 1, name: n");
    EXPECT_FALSE(st.step());
}

TEST_F(SqliteTest, StoredValuesAsTheyAre) {
    auto st = db_.prepare("SELECT k, n, r, b, x'FF00', '', x'' FROM t ORDER BY k");
    ASSERT_TRUE(st.step());  // 'a', 1, 1.5, x'00'
    EXPECT_EQ(st.stored(0).type, sq::ValueType::Text);
    EXPECT_EQ(st.stored(0).bytes, "a");
    EXPECT_EQ(st.stored(1).type, sq::ValueType::Integer);
    EXPECT_EQ(st.stored(1).integer, 1);
    EXPECT_EQ(st.stored(1).bytes, "") << "not converted";
    EXPECT_EQ(st.stored(2).type, sq::ValueType::Real);
    EXPECT_EQ(st.stored(2).real, 1.5);
    EXPECT_EQ(st.stored(2).bytes, "");
    EXPECT_EQ(st.stored(3).type, sq::ValueType::Blob);
    EXPECT_EQ(st.stored(3).bytes, std::string_view("\0", 1));
    EXPECT_EQ(st.stored(4).bytes, std::string_view("\xFF\0", 2)) << "not valid text, read as it is";
    EXPECT_EQ(st.stored(5).type, sq::ValueType::Text);
    EXPECT_EQ(st.stored(5).bytes, "");
    EXPECT_EQ(st.stored(6).type, sq::ValueType::Blob);
    EXPECT_EQ(st.stored(6).bytes, "");
    // The strict getters still see the value as stored.
    EXPECT_EQ(st.int64(1), 1);
    EXPECT_EQ(error_of([&] { return st.text(1); }), "Invalid column type Integer at index: 1, name: n");
    ASSERT_TRUE(st.step());  // 'b', NULL, NULL, NULL
    EXPECT_EQ(st.stored(1).type, sq::ValueType::Null);
    EXPECT_EQ(st.stored(1).integer, 0);
    EXPECT_EQ(st.stored(3).bytes, "");
}

TEST_F(SqliteTest, ErrorsCarrySqliteText) {
    EXPECT_EQ(error_of([&] { db_.prepare("SELECT * FROM missing"); }), "no such table: missing");
    EXPECT_EQ(error_of([&] { db_.exec("INSERT INTO t (k) VALUES ('a')"); }), "UNIQUE constraint failed: t.k");
    EXPECT_EQ(error_of([&] { db_.prepare("INSERT INTO t (k) VALUES ('a')").execute(); }),
              "UNIQUE constraint failed: t.k");
    EXPECT_EQ(error_of([&] { db_.exec("SELEC 1"); }), "near \"SELEC\": syntax error");
    try {
        db_.exec("INSERT INTO t (k) VALUES ('a')");
        FAIL();
    } catch (const sq::Error& e) {
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    }
    auto st = db_.prepare("SELECT ?1");
    EXPECT_EQ(error_of([&] { st.bind(1, std::numeric_limits<std::uint64_t>::max()); }),
              "integer 18446744073709551615 is too large to store");
    EXPECT_EQ(error_of([&] { st.bind(2, 1); }), "column index out of range");
    EXPECT_EQ(error_of([&] { sq::Connection::open(dir_ / "no" / "such.db"); }), "unable to open database file");
    EXPECT_EQ(error_of([&] { sq::Connection::open(dir_ / "absent.db", false); }), "unable to open database file");
}

TEST_F(SqliteTest, ReadOnlyConnectionsRefuseWrites) {
    auto ro = sq::Connection::open_readonly(dir_ / "t.db");
    auto st = ro.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 3);
    EXPECT_EQ(error_of([&] { ro.exec("DELETE FROM t"); }), "attempt to write a readonly database");
}

TEST(SqliteCodes, CorruptionCodes) {
    EXPECT_TRUE(sq::is_corruption_code(SQLITE_CORRUPT));
    EXPECT_TRUE(sq::is_corruption_code(SQLITE_NOTADB));
    EXPECT_TRUE(sq::is_corruption_code(SQLITE_CORRUPT_INDEX));
    EXPECT_FALSE(sq::is_corruption_code(SQLITE_BUSY));
    EXPECT_FALSE(sq::is_corruption_code(SQLITE_CONSTRAINT));
}

TEST(SqliteFile, NotADatabaseIsReported) {
    test::TempDir dir;
    test::write_text(dir / "x.db", std::string(4096, 'z'));
    try {
        auto db = sq::Connection::open(dir / "x.db");
        db.exec("SELECT * FROM sqlite_master");
        FAIL();
    } catch (const sq::Error& e) {
        EXPECT_EQ(std::string(e.what()), "file is not a database");
        EXPECT_TRUE(sq::is_corruption_code(e.code()));
    }
}

TEST(SqliteOpenOptions, CreateAndUriNamesFollowTheOptions) {
    test::TempDir dir;
    const auto missing = dir / "missing.db";
    EXPECT_THROW(sq::Connection::open_with(missing, sq::OpenOptions{.create = false}), sq::Error);
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto made = sq::Connection::open_with(dir / "made.db", sq::OpenOptions{.single_thread = true});
    made.exec("CREATE TABLE t (v INTEGER)");

    const std::string uri = "file:" + (dir / "made.db").string() + "?mode=ro";
    auto read_only = sq::Connection::open_with(uri, sq::OpenOptions{.create = false, .uri = true});
    EXPECT_THROW(read_only.exec("INSERT INTO t VALUES (1)"), sq::Error);
}

TEST(SqliteFile, AConnectionTellsWhenItsFileNoLongerStandsAtItsPath) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        bool moved;
    };
    const Case cases[] = {
        {"left where it is", [](const std::filesystem::path&) {}, false},
        {"written to through another connection",
         [](const std::filesystem::path& p) { sq::Connection::open(p).exec("INSERT INTO t VALUES (2)"); }, false},
        {"moved away", [](const std::filesystem::path& p) { std::filesystem::rename(p, p.string() + ".aside"); }, true},
        {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, true},
        {"another file put in its place",
         [](const std::filesystem::path& p) {
             std::filesystem::rename(p, p.string() + ".aside");
             sq::Connection::open(p).exec("CREATE TABLE t (v INTEGER)");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "f.db";
        auto db = sq::Connection::open(path);
        db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
        c.change(path);
        EXPECT_EQ(db.file_moved(), c.moved);
    }
}
