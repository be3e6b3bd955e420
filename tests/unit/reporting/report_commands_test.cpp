// The stored reports as the page sees them: the record and its activity
// rows, storing in place, reading, listing, deleting, a database without the
// reports table, and opening a published link.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../storage/data_home.hpp"
#include "reporting/dto.hpp"
#include "reporting/report_commands.hpp"
#include "storage/db_init.hpp"
#include "storage/report_repo.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using reporting::dto::ActivityShare;
using reporting::dto::read_activity_shares;
using report_commands::ReportDto;
using storage::report_repo::NewReport;
using storage::report_repo::ReportRow;

// --- the activity rows ---

TEST(ActivityShareJson, WritesTheFiveKeysInOrderAndReadsThemBack) {
    const std::vector<ActivityShare> rows{{"Thesis \"draft\"", "Editor", 5400, 75, 12}, {"other", "", 0, 0, 0}};
    const std::string text = reporting::dto::activities_to_json_text(rows);
    EXPECT_EQ(text,
              R"([{"label":"Thesis \"draft\"","app":"Editor","seconds":5400,"percent":75,"samples":12},)"
              R"({"label":"other","app":"","seconds":0,"percent":0,"samples":0}])");
    EXPECT_EQ(read_activity_shares(text), rows);
    EXPECT_EQ(reporting::dto::activities_to_json_text({}), "[]");
}

struct ShareReadCase {
    const char* text;
    bool readable;
};

class ActivityShareReading : public ::testing::TestWithParam<ShareReadCase> {};

TEST_P(ActivityShareReading, OneFaultyElementSpoilsTheWholeList) {
    const auto& c = GetParam();
    auto rows = read_activity_shares(c.text);
    EXPECT_EQ(rows.has_value(), c.readable) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    StoredLists, ActivityShareReading,
    ::testing::Values(
        ShareReadCase{"[]", true}, ShareReadCase{" [ ] ", true},
        ShareReadCase{R"([{"samples":3,"percent":2,"seconds":1,"app":"b","label":"a","rank":9}])", true},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":-0,"percent":-5,"samples":9223372036854775807}])", true},
        ShareReadCase{"", false}, ShareReadCase{"{}", false}, ShareReadCase{"[", false}, ShareReadCase{"null", false},
        ShareReadCase{R"("[]")", false}, ShareReadCase{"[1]", false}, ShareReadCase{"[[]]", false},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":1,"percent":2}])", false},
        ShareReadCase{R"([{"label":"a","app":null,"seconds":1,"percent":2,"samples":3}])", false},
        ShareReadCase{R"([{"label":7,"app":"b","seconds":1,"percent":2,"samples":3}])", false},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":"1","percent":2,"samples":3}])", false},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":1.5,"percent":2,"samples":3}])", false},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":1e3,"percent":2,"samples":3}])", false},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":1,"percent":2,"samples":9223372036854775808}])", false},
        ShareReadCase{R"([{"label":"a","label":"c","app":"b","seconds":1,"percent":2,"samples":3}])", false},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":1,"percent":2,"samples":3},{}])", false},
        ShareReadCase{R"([{"label":"a","app":"b","seconds":1,"percent":2,"samples":3}] x)", false}));

// --- the record ---

ReportRow stored_row() {
    ReportRow row;
    row.id = 7;
    row.report_type = "daily";
    row.period_start = "2026-03-09";
    row.period_end = "2026-03-09";
    row.goal = "Thesis";
    row.markdown = "# Daily";
    row.activities_json = R"([{"label":"Writing","app":"Editor","seconds":60,"percent":100,"samples":0}])";
    row.focus_seconds = 60;
    row.active_seconds = 90;
    row.model = "grok-3-mini";
    row.created_at = "2026-03-10T08:00:00+01:00";
    return row;
}

TEST(ReportRecord, IsWrittenWithTheFourteenKeysInOrderAndNullShareFields) {
    const ReportDto dto = report_commands::row_to_dto(stored_row());
    EXPECT_EQ(util::json::dump_compact(report_commands::to_json(dto)),
              R"({"id":7,"report_type":"daily","period_start":"2026-03-09","period_end":"2026-03-09","goal":"Thesis",)"
              R"("markdown":"# Daily","activities":[{"label":"Writing","app":"Editor","seconds":60,"percent":100,)"
              R"("samples":0}],"focus_seconds":60,"active_seconds":90,"model":"grok-3-mini",)"
              R"("created_at":"2026-03-10T08:00:00+01:00","share_id":null,"share_url":null,"shared_at":null})");

    ReportRow shared = stored_row();
    shared.share_id = "";
    shared.share_url = "https://x/report/1";
    shared.shared_at = "2026-03-10T09:00:00+01:00";
    const ReportDto with_share = report_commands::row_to_dto(shared);
    EXPECT_EQ(with_share.share_id, "");
    EXPECT_EQ(with_share.share_url, "https://x/report/1");
    EXPECT_EQ(with_share.shared_at, "2026-03-10T09:00:00+01:00");
}

TEST(ReportRecord, UnreadableActivitiesGiveAnEmptyListAndKeepEverythingElse) {
    for (const char* text : {"[]", "", "{}", "[{", R"([{"label":"a"}])"}) {
        ReportRow row = stored_row();
        row.activities_json = text;
        const ReportDto dto = report_commands::row_to_dto(row);
        EXPECT_TRUE(dto.activities.empty()) << text;
        EXPECT_EQ(dto.markdown, "# Daily");
        EXPECT_EQ(dto.active_seconds, 90);
    }
}

// --- the commands on a temporary home ---

class ReportCommandsTest : public storage_test::DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        fs::create_directories(data_dir());
    }

    static NewReport report(const std::string& type, const std::string& start, const std::string& markdown = "# R") {
        NewReport r;
        r.report_type = type;
        r.period_start = start;
        r.period_end = type == "weekly" ? "2026-03-15" : start;
        r.goal = "Thesis";
        r.markdown = markdown;
        r.activities_json = reporting::dto::activities_to_json_text({{"Writing", "Editor", 60, 100, 0}});
        r.focus_seconds = 60;
        r.active_seconds = 120;
        r.model = "grok-3-mini";
        r.created_at = "2026-03-16T08:00:00+01:00";
        return r;
    }

    static ReportDto store(const NewReport& r) {
        auto stored = report_commands::store_report(r);
        EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error());
        return stored.ok() ? *stored : ReportDto{};
    }

    static std::vector<std::string> listed() {
        auto all = report_commands::list_reports();
        EXPECT_TRUE(all.ok());
        std::vector<std::string> out;
        if (all.ok()) {
            for (const auto& r : *all) out.push_back(r.report_type + " " + r.period_start);
        }
        return out;
    }
};

TEST_F(ReportCommandsTest, StoringTheSameTypeAndDayAgainKeepsTheIdAndWithdrawsThePublication) {
    const ReportDto first = store(report("daily", "2026-03-09", "# First"));
    EXPECT_EQ(first.markdown, "# First");
    EXPECT_EQ(first.activities, (std::vector<ActivityShare>{{"Writing", "Editor", 60, 100, 0}}));
    EXPECT_FALSE(first.share_url);
    {
        auto db = report_commands::open_report_db();
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(storage::report_repo::set_share(*db, first.id, "s1", "https://x/report/s1", "t").ok());
    }
    EXPECT_EQ(report_commands::get_report(first.id)->share_url, "https://x/report/s1");

    NewReport again = report("daily", "2026-03-09", "# Second");
    again.activities_json = "not json";
    again.focus_seconds = 30;
    const ReportDto second = store(again);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.markdown, "# Second");
    EXPECT_TRUE(second.activities.empty());
    EXPECT_EQ(second.focus_seconds, 30);
    EXPECT_FALSE(second.share_id);
    EXPECT_FALSE(second.share_url);
    EXPECT_FALSE(second.shared_at);
    EXPECT_EQ(report_commands::get_report(first.id).value(), second);

    EXPECT_NE(store(report("weekly", "2026-03-09")).id, first.id);
}

TEST_F(ReportCommandsTest, ListsNewestFirstDayFirstAndTheDailyBeforeTheWeeklyOfOneDay) {
    EXPECT_TRUE(listed().empty());
    store(report("weekly", "2026-03-09"));
    store(report("daily", "2026-03-08"));
    store(report("daily", "2026-03-10"));
    store(report("daily", "2026-03-09"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"daily 2026-03-10", "daily 2026-03-09", "weekly 2026-03-09",
                                                  "daily 2026-03-08"}));
}

TEST_F(ReportCommandsTest, MissingIdsAreNotFoundForReadingAndNoErrorForDeleting) {
    const ReportDto kept = store(report("daily", "2026-03-09"));
    const ReportDto gone = store(report("daily", "2026-03-10"));

    auto missing = report_commands::get_report(gone.id + 100);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Report not found");

    EXPECT_TRUE(report_commands::delete_report(gone.id + 100).ok());
    EXPECT_TRUE(report_commands::delete_report(gone.id).ok());
    EXPECT_EQ(report_commands::get_report(gone.id).error(), "Report not found");
    EXPECT_TRUE(report_commands::delete_report(gone.id).ok());
    EXPECT_EQ(report_commands::get_report(kept.id).value(), kept);
    EXPECT_EQ(listed(), (std::vector<std::string>{"daily 2026-03-09"}));
}

TEST_F(ReportCommandsTest, EveryCommandCreatesTheReportsTableInAFileThatLacksIt) {
    auto table_count = [&] {
        auto db = util::sqlite::Connection::open(db_file());
        return storage_test::scalar(
            db, "SELECT count(*) FROM sqlite_master WHERE name IN ('reports', 'idx_reports_type_period')");
    };
    auto drop = [&] { util::sqlite::Connection::open(db_file()).exec("DROP TABLE IF EXISTS reports"); };

    util::sqlite::Connection::open(db_file()).exec("CREATE TABLE other (x INTEGER)");
    EXPECT_EQ(table_count(), 0);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(table_count(), 2);

    drop();
    EXPECT_EQ(report_commands::get_report(1).error(), "Report not found");
    EXPECT_EQ(table_count(), 2);

    drop();
    EXPECT_TRUE(report_commands::delete_report(1).ok());
    EXPECT_EQ(table_count(), 2);

    drop();
    EXPECT_EQ(store(report("daily", "2026-03-09")).period_start, "2026-03-09");
}

TEST_F(ReportCommandsTest, ADatabaseThatCannotBeOpenedGivesItsErrorText) {
    fs::create_directories(db_file());  // a folder where the file should be
    auto listed_reports = report_commands::list_reports();
    ASSERT_FALSE(listed_reports.ok());
    EXPECT_NE(listed_reports.error().find("unable to open database file"), std::string::npos)
        << listed_reports.error();
    EXPECT_FALSE(report_commands::store_report(report("daily", "2026-03-09")).ok());
    EXPECT_FALSE(report_commands::delete_report(1).ok());
}

TEST_F(ReportCommandsTest, AStoredRowWithTextWhereANumberBelongsFailsWithTheDatabaseText) {
    store(report("daily", "2026-03-09"));
    util::sqlite::Connection::open(db_file()).exec("UPDATE reports SET focus_seconds = 'many'");
    auto all = report_commands::list_reports();
    ASSERT_FALSE(all.ok());
    EXPECT_FALSE(all.error().empty());
}

// --- opening a published link ---

struct OpenTools {
    test::StandInTools tools;
    OpenTools() { tools.add("open"); }

    // The calls so far, waited for: "open" is started and not waited for, so
    // its record may still be half written when first read.
    std::vector<std::vector<std::string>> calls(std::size_t expected) {
        std::vector<std::vector<std::string>> seen;
        test::wait_until([&] {
            try {
                seen = tools.calls("open");
            } catch (const std::runtime_error&) {
                return false;
            }
            return seen.size() >= expected;
        });
        return seen;
    }
};

TEST(OpenShareUrl, OpensTheTrimmedLinkAsTheOneArgument) {
    OpenTools t;
    ASSERT_TRUE(report_commands::open_share_url(" \n\thttps://share.example/report/a b\u3000\r\n").ok());
    ASSERT_EQ(t.calls(1).size(), 1u);  // one at a time: the records of two running tools could interleave
    ASSERT_TRUE(report_commands::open_share_url("http://127.0.0.1:9/report/1;rm -rf ~").ok());
    EXPECT_EQ(t.calls(2), (std::vector<std::vector<std::string>>{{"https://share.example/report/a b"},
                                                                 {"http://127.0.0.1:9/report/1;rm -rf ~"}}));
}

TEST(OpenShareUrl, RefusesOtherSchemesCapitalsASingleSlashAndBlankText) {
    OpenTools t;
    for (const char* url : {"ftp://x/report/1", "HTTPS://x/report/1", "Http://x", "https:/x/report/1", "", "  \n",
                            "file:///etc/passwd", "-R https://x", "javascript:alert(1)"}) {
        auto status = report_commands::open_share_url(url);
        ASSERT_FALSE(status.ok()) << url;
        EXPECT_EQ(status.error(), "Invalid URL") << url;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(t.tools.calls("open").empty());
}

TEST(OpenShareUrl, AnOpenToolThatCannotStartGivesTheSystemText) {
    test::TempDir empty;
    test::EnvVar path("PATH", empty.path().string());  // no "open" anywhere
    auto status = report_commands::open_share_url("https://x/report/1");
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("No such file or directory"), std::string::npos) << status.error();
}

}  // namespace
