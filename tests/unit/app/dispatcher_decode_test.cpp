// The dispatcher's command names and argument decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/dispatcher.hpp"

namespace {

using app::dispatcher::Args;
using app::dispatcher::Entry;
using util::json::Value;

const Entry& entry(const std::string& name) {
    static const auto table = app::dispatcher::command_table();
    auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.name == name; });
    if (it == table.end()) throw std::runtime_error("no command " + name);
    return *it;
}

util::Result<Args> decode(const std::string& command, const std::string& args_json) {
    return app::dispatcher::decode(command, entry(command).params, util::json::parse(args_json).value());
}

TEST(DispatcherTable, HoldsExactlyThePageCommands) {
    const std::set<std::string> expected = {
        "get_app_settings", "save_app_settings", "get_ai_settings", "save_ai_settings", "get_db_health",
        "get_capture_logs", "get_tracking_status", "set_tracking_status", "get_tracking_sessions",
        "get_window_activities", "get_screen_capture_permission_status", "open_screen_recording_settings",
        "get_screen_cache_stats", "clear_screen_cache", "get_screenshots_dir", "open_screenshots_folder",
        "open_screenshot", "get_screenshot_data_url", "get_llm_classification_error_status", "get_dashboard_data",
        "get_activity_capture_detail", "get_report", "list_reports", "delete_report", "open_share_url",
        "save_report_pdf", "generate_daily_report", "generate_weekly_report", "share_report"};
    std::multiset<std::string> names;
    for (const auto& e : app::dispatcher::command_table()) names.insert(e.name);
    EXPECT_EQ(names, std::multiset<std::string>(expected.begin(), expected.end()));

    std::set<std::string> async;
    for (const auto& e : app::dispatcher::command_table()) {
        if (e.mode == app::dispatcher::Mode::Async) async.insert(e.name);
    }
    EXPECT_EQ(async, (std::set<std::string>{"generate_daily_report", "generate_weekly_report", "share_report"}));
}

struct DecodeCase {
    const char* command;
    const char* args;
    const char* error;  // null: decodes
};

class DispatcherDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DispatcherDecode, AcceptsOrRefusesWithTheFrameworkText) {
    const auto& c = GetParam();
    auto decoded = decode(c.command, c.args);
    if (c.error) {
        ASSERT_FALSE(decoded.ok()) << c.args;
        EXPECT_EQ(decoded.error(), c.error);
    } else {
        EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherDecode,
    ::testing::Values(
        DecodeCase{"get_window_activities", R"({"period":"daily"})", nullptr},
        DecodeCase{"get_window_activities",
                   R"({"period":"daily","dayShift":null,"limit":null,"appFilter":null,"unrelatedOnly":null})", nullptr},
        DecodeCase{"get_window_activities", R"({"period":"daily","dayShift":-3})", nullptr},
        DecodeCase{"get_window_activities", R"({"period":"daily","dayShift":1.5})",
                   "invalid args `dayShift` for command `get_window_activities`: invalid type: floating point `1.5`, "
                   "expected i64"},
        DecodeCase{"get_window_activities", R"({"period":"daily","dayShift":"-1"})",
                   "invalid args `dayShift` for command `get_window_activities`: invalid type: string \"-1\", "
                   "expected i64"},
        DecodeCase{"get_window_activities", R"({"period":"daily","limit":-5})",
                   "invalid args `limit` for command `get_window_activities`: invalid value: integer `-5`, expected u64"},
        DecodeCase{"get_window_activities", R"({"dayShift":0})",
                   "invalid args `period` for command `get_window_activities`: command get_window_activities missing "
                   "required key period"},
        DecodeCase{"get_window_activities", R"({"period":null})",
                   "invalid args `period` for command `get_window_activities`: invalid type: null, expected a string"},
        DecodeCase{"get_window_activities", R"({"period":"daily","unrelatedOnly":"yes"})",
                   "invalid args `unrelatedOnly` for command `get_window_activities`: invalid type: string \"yes\", "
                   "expected a boolean"},
        // The first bad argument in table order is the one reported.
        DecodeCase{"get_dashboard_data", R"({"period":7,"dayShift":1.5})",
                   "invalid args `period` for command `get_dashboard_data`: invalid type: integer `7`, expected a "
                   "string"},
        DecodeCase{"get_dashboard_data", R"({"period":"weekly","chartBucketSecs":86400})", nullptr},
        DecodeCase{"set_tracking_status", R"({})",
                   "invalid args `tracking` for command `set_tracking_status`: command set_tracking_status missing "
                   "required key tracking"},
        DecodeCase{"set_tracking_status", R"({"tracking":null})",
                   "invalid args `tracking` for command `set_tracking_status`: invalid type: null, expected a boolean"},
        DecodeCase{"get_report", R"({"reportId":9223372036854775807})", nullptr},
        DecodeCase{"get_report", R"({"reportId":9223372036854775808})",
                   "invalid args `reportId` for command `get_report`: invalid value: integer `9223372036854775808`, "
                   "expected i64"},
        DecodeCase{"get_capture_logs", R"({"limit":18446744073709551615})", nullptr},
        DecodeCase{"get_capture_logs", R"({"limit":1e3})",
                   "invalid args `limit` for command `get_capture_logs`: invalid type: floating point `1000.0`, "
                   "expected u64"},
        DecodeCase{"save_report_pdf", R"({"fileName":"a.pdf"})",
                   "invalid args `base64Data` for command `save_report_pdf`: command save_report_pdf missing required "
                   "key base64Data"},
        DecodeCase{"save_app_settings", R"({"payload":{"interval_secs":15}})",
                   "invalid args `payload` for command `save_app_settings`: missing field `goal`"},
        DecodeCase{"save_app_settings", R"({"payload":{"goal":"g","interval_secs":15}})", nullptr},
        DecodeCase{"save_ai_settings", R"({"payload":"internal"})",
                   "invalid args `payload` for command `save_ai_settings`: invalid type: string \"internal\", expected "
                   "struct AiSettings"},
        DecodeCase{"generate_daily_report", R"({})",
                   "invalid args `day` for command `generate_daily_report`: command generate_daily_report missing "
                   "required key day"}));

TEST(DispatcherDecode, OptionalArgumentsMissingOrNullAreAbsentAndValuesArrive) {
    for (const char* args : {R"({"period":"daily"})",
                             R"({"period":"daily","dayShift":null,"limit":null,"appFilter":null,"unrelatedOnly":null})"}) {
        auto decoded = decode("get_window_activities", args);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->text("period"), "daily");
        EXPECT_FALSE(decoded->opt_i64("dayShift"));
        EXPECT_FALSE(decoded->opt_u64("limit"));
        EXPECT_FALSE(decoded->opt_text("appFilter"));
        EXPECT_FALSE(decoded->opt_bool("unrelatedOnly"));
    }
    auto full = decode("get_window_activities",
                       R"({"period":"weekly","dayShift":-3,"limit":10,"appFilter":"Code","unrelatedOnly":true})");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->opt_i64("dayShift"), -3);
    EXPECT_EQ(full->opt_u64("limit"), 10u);
    EXPECT_EQ(full->opt_text("appFilter"), "Code");
    EXPECT_EQ(full->opt_bool("unrelatedOnly"), true);

    auto payload = decode("save_app_settings", R"({"payload":{"goal":" Study ","interval_secs":2}})");
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->app_settings("payload").goal, " Study ");
    EXPECT_EQ(payload->app_settings("payload").interval_secs, 2u);
}

TEST(DispatcherDecode, ArgumentsThatAreNotAnObjectCountAsMissingKeys) {
    const auto& params = entry("open_screenshot").params;
    auto decoded = app::dispatcher::decode("open_screenshot", params, Value::array({"/tmp/x"}));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(),
              "invalid args `path` for command `open_screenshot`: command open_screenshot missing required key path");
}

}  // namespace
