// The application settings file, the save command and its shared values.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <vector>

#include "app/save_app_settings.hpp"
#include "settings/app_settings.hpp"
#include "support/test_support.hpp"

namespace {

using settings::AppSettings;
using settings::TrayTimeDisplay;

constexpr const char* kFile = ".tarnwick_app_settings.json";

constexpr const char* kDefaultsFile = R"({
  "goal": "Focused work and study",
  "interval_secs": 15,
  "cache_ttl_minutes": 15,
  "tray_show_working_time": true,
  "tray_time_display": "focus_time",
  "window_width": null,
  "window_height": null,
  "daily_focus_goal_minutes": 240,
  "store_screenshots": true,
  "report_language": "auto",
  "include_focus_rate": false
})";

TEST(AppSettingsFile, NoFileGivesTheDefaultsRecord) {
    test::TempHome home;
    EXPECT_EQ(settings::load_app_settings(), AppSettings{});
    EXPECT_EQ(settings::get_app_settings_json(),
              R"({"goal":"Focused work and study","interval_secs":15,"cache_ttl_minutes":15,)"
              R"("tray_show_working_time":true,"tray_time_display":"focus_time","window_width":null,)"
              R"("window_height":null,"daily_focus_goal_minutes":240,"store_screenshots":true,)"
              R"("report_language":"auto","include_focus_rate":false})");
}

TEST(AppSettingsFile, PersistWritesThePrettyLayoutByteForByte) {
    test::TempHome home;
    ASSERT_TRUE(settings::persist_app_settings(AppSettings{}).ok());
    EXPECT_EQ(test::read_text(home / kFile), kDefaultsFile);

    AppSettings s;
    s.goal = "Write \"thesis\" \\ 論文\n\t\x01";
    s.tray_time_display.reset();
    s.window_width = 100;
    s.window_height = 4000000000u;
    s.interval_secs = 18446744073709551615ull;
    ASSERT_TRUE(settings::persist_app_settings(s).ok());
    EXPECT_EQ(test::read_text(home / kFile), R"({
  "goal": "Write \"thesis\" \\ 論文\n\t\u0001",
  "interval_secs": 18446744073709551615,
  "cache_ttl_minutes": 15,
  "tray_show_working_time": true,
  "tray_time_display": null,
  "window_width": 100,
  "window_height": 4000000000,
  "daily_focus_goal_minutes": 240,
  "store_screenshots": true,
  "report_language": "auto",
  "include_focus_rate": false
})");
    EXPECT_EQ(settings::load_app_settings(), s);  // what is written reads back unchanged

    struct stat st {};
    ASSERT_EQ(::stat((home / kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{kFile});  // no temporary file left behind
}

TEST(AppSettingsFile, UnusableFilesReadAsTheDefaultsRecordAsAWhole) {
    test::TempHome home;
    for (const char* text : {
             R"({"interval_secs":30})",
             R"({"goal":"g"})",
             R"({"goal":"g","interval_secs":30,"report_language":null})",
             R"({"goal":"g","interval_secs":-30})",
             R"({"goal":"g","interval_secs":30.5})",
             R"({"goal":"g","interval_secs":30,"interval_secs":31})",
             R"({"goal":"g","interval_secs":30} trailing)",
             "{\"goal\":\"bad \xc3\x28 bytes\",\"interval_secs\":30}",
             R"(["g"])",
             "",
         }) {
        test::write_text(home / kFile, text);
        EXPECT_EQ(settings::load_app_settings(), AppSettings{}) << text;
    }
    // Text after a NUL byte, and nesting past the reader's limit.
    for (const std::string& text :
         {std::string(R"({"goal":"g","interval_secs":30})") + '\0' + R"({"goal":"h","interval_secs":31})",
          R"({"goal":"g","interval_secs":30,"x":)" + std::string(128, '[') + std::string(128, ']') + "}",
          R"({"goal":"g","interval_secs":30,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"}) {
        test::write_text(home / kFile, text);
        EXPECT_EQ(settings::load_app_settings(), AppSettings{}) << text.substr(0, 60);
    }
    std::filesystem::create_directory(home / "dir");
    test::EnvVar missing_home("HOME", (home / "dir" / "missing").string());
    EXPECT_EQ(settings::load_app_settings(), AppSettings{});
}

TEST(AppSettingsFile, UnknownKeysAreSkippedWhateverNumberOrNestingTheyHold) {
    test::TempHome home;
    for (const std::string& unknown : {std::string("1e400"), std::string("-1e400"), std::string(400, '9'),
                                       std::string(127, '[') + std::string(127, ']')}) {
        test::write_text(home / kFile, R"({"goal":"Write","zz":)" + unknown + R"(,"interval_secs":30})");
        const AppSettings read = settings::load_app_settings();
        EXPECT_EQ(read.goal, "Write") << unknown.substr(0, 20);
        EXPECT_EQ(read.interval_secs, 30u) << unknown.substr(0, 20);
    }
    // The same numbers under a known key reject the record.
    for (const std::string& known : {std::string("1e400"), std::string("-1e400"), std::string(400, '9')}) {
        test::write_text(home / kFile, R"({"goal":"Write","interval_secs":)" + known + "}");
        EXPECT_EQ(settings::load_app_settings(), AppSettings{}) << known.substr(0, 20);
    }
}

TEST(AppSettingsFile, AFifoInPlaceOfTheFileReadsAsTheDefaultsAtOnce) {
    test::TempHome home;
    test::make_fifo(home / kFile);
    AppSettings read;
    read.goal = "not read";
    ASSERT_TRUE(test::finishes_beside_fifo(home / kFile, [&] { read = settings::load_app_settings(); }))
        << "reading the settings waited on the FIFO";
    EXPECT_EQ(read, AppSettings{});
    EXPECT_EQ(settings::get_app_settings_json().substr(0, 32), R"({"goal":"Focused work and study")");
}

TEST(AppSettingsFile, AMinimalFileReadsWithPerKeyDefaultsAndIsAnsweredUnclamped) {
    test::TempHome home;
    test::write_text(home / kFile, R"({"goal":"Ship it","interval_secs":1,"theme":"dark"})");
    auto s = settings::load_app_settings();
    EXPECT_EQ(s.goal, "Ship it");
    EXPECT_EQ(s.interval_secs, 1u);
    EXPECT_FALSE(s.tray_time_display.has_value());
    EXPECT_EQ(settings::get_app_settings_json(),
              R"({"goal":"Ship it","interval_secs":1,"cache_ttl_minutes":15,"tray_show_working_time":true,)"
              R"("tray_time_display":null,"window_width":null,"window_height":null,"daily_focus_goal_minutes":240,)"
              R"("store_screenshots":true,"report_language":"auto","include_focus_rate":false})");

    // Unknown keys vanish at the next write.
    ASSERT_TRUE(settings::persist_app_settings(s).ok());
    EXPECT_EQ(test::read_text(home / kFile).find("theme"), std::string::npos);
}

TEST(AppSettingsFile, TrayDisplayFollowsTheTextOrTheOlderSwitch) {
    struct Case {
        std::optional<std::string> text;
        bool show_working_time;
        TrayTimeDisplay expected;
    } cases[] = {
        {"none", true, TrayTimeDisplay::Off},
        {"focus_time", false, TrayTimeDisplay::FocusTime},
        {"on_desk_time", true, TrayTimeDisplay::OnDeskTime},
        {"focus_goal_pct", true, TrayTimeDisplay::FocusGoalPct},
        {"Focus_goal_pct", true, TrayTimeDisplay::FocusTime},
        {" none", false, TrayTimeDisplay::FocusTime},
        {"", false, TrayTimeDisplay::FocusTime},
        {std::nullopt, true, TrayTimeDisplay::FocusTime},
        {std::nullopt, false, TrayTimeDisplay::OnDeskTime},
    };
    for (const auto& c : cases) {
        AppSettings s;
        s.tray_time_display = c.text;
        s.tray_show_working_time = c.show_working_time;
        EXPECT_EQ(settings::tray_time_display_of(s), c.expected) << c.text.value_or("(absent)");
    }
}

TEST(AppSettingsSave, NormalisesTheReceivedRecord) {
    auto passed_as_is = [](AppSettings& s) {
        s.tray_time_display = "Focus_goal_pct";
        s.window_width = 100;
        s.window_height = 50;
        s.store_screenshots = false;
        s.include_focus_rate = true;
        s.tray_show_working_time = false;
    };
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> in;
        std::function<void(AppSettings&)> out;
    } cases[] = {
        {"interval_low", [](auto& s) { s.interval_secs = 1; }, [](auto& s) { s.interval_secs = 5; }},
        {"interval_high", [](auto& s) { s.interval_secs = 100000; }, [](auto& s) { s.interval_secs = 3600; }},
        {"cache_zero", [](auto& s) { s.cache_ttl_minutes = 0; }, [](auto& s) { s.cache_ttl_minutes = 1; }},
        {"cache_high", [](auto& s) { s.cache_ttl_minutes = 500; }, [](auto& s) { s.cache_ttl_minutes = 240; }},
        {"daily_low", [](auto& s) { s.daily_focus_goal_minutes = 10; },
         [](auto& s) { s.daily_focus_goal_minutes = 15; }},
        {"daily_high", [](auto& s) { s.daily_focus_goal_minutes = 2000; },
         [](auto& s) { s.daily_focus_goal_minutes = 960; }},
        {"lang_caps_spaces", [](auto& s) { s.report_language = "  EN \t"; }, [](auto& s) { s.report_language = "en"; }},
        {"lang_zh_tw", [](auto& s) { s.report_language = "ZH-TW"; }, [](auto& s) { s.report_language = "zh-tw"; }},
        {"lang_unlisted", [](auto& s) { s.report_language = "it"; }, [](auto& s) { s.report_language = "auto"; }},
        {"lang_empty", [](auto& s) { s.report_language = ""; }, [](auto& s) { s.report_language = "auto"; }},
        {"lang_unicode_space", [](auto& s) { s.report_language = "\u3000ja\u00a0"; },
         [](auto& s) { s.report_language = "ja"; }},
        {"goal_spaces", [](auto& s) { s.goal = " \t\n "; }, [](auto& s) { s.goal = "Focused work and study"; }},
        {"goal_trimmed", [](auto& s) { s.goal = "\u2003 Write the paper \u3000"; },
         [](auto& s) { s.goal = "Write the paper"; }},
        {"others_unchanged", passed_as_is, passed_as_is},
    };
    for (const auto& c : cases) {
        AppSettings in, expected;
        c.in(in);
        c.out(expected);
        EXPECT_EQ(settings::normalize_app_settings(in), expected) << c.name;
    }
}

// The shared values a save updates, as start-up makes them.
struct SharedValues {
    util::Guarded<std::string> goal{std::string("Old goal")};
    util::Guarded<std::uint64_t> interval{15};
    tracking::StoreScreenshotsState store_screenshots{util::make_flag(true)};
    tracking::CaptureCacheTtlState cache_ttl{util::make_guarded<std::uint64_t>(900)};
    util::Flag tracking = util::make_flag(true);
    tracking::TrayUiState tray = make_tray();

    static tracking::TrayUiState make_tray() {
        tracking::TrayUiState t;
        t.tray_time_display = util::make_guarded(TrayTimeDisplay::Off);
        t.focus_time_cache = util::make_guarded(tracking::TimeCache{util::time::Mono(std::chrono::seconds(5)), 600});
        t.desk_time_cache = util::make_guarded(tracking::TimeCache{util::time::Mono(std::chrono::seconds(5)), 900});
        t.daily_focus_goal_minutes = util::make_guarded<std::uint64_t>(240);
        return t;
    }
};

struct HookCalls {
    std::vector<TrayTimeDisplay> synced;
    std::vector<bool> visuals;
    app::TrayHooks hooks(SharedValues& v) {
        return {[this, &v](TrayTimeDisplay d) {
                    // Every value is already updated and no lock is held: these
                    // reads would block otherwise.
                    EXPECT_EQ(v.tray.tray_time_display->get(), d);
                    v.goal.get();
                    v.interval.get();
                    v.cache_ttl.seconds->get();
                    v.tray.daily_focus_goal_minutes->get();
                    v.tray.focus_time_cache->get();
                    synced.push_back(d);
                },
                [this](bool tracking) { visuals.push_back(tracking); }};
    }
};

AppSettings page_record() {
    AppSettings s;
    s.goal = "  Learn Rust ";
    s.interval_secs = 1;
    s.cache_ttl_minutes = 500;
    s.daily_focus_goal_minutes = 2000;
    s.store_screenshots = false;
    s.tray_time_display.reset();
    s.tray_show_working_time = false;
    s.report_language = "FR";
    return s;
}

TEST(AppSettingsSave, WritesTheFileAndUpdatesEverySharedValue) {
    test::TempHome home;
    SharedValues v;
    HookCalls calls;
    v.tracking->store(false);
    auto saved = app::save_app_settings(page_record(), v.goal, v.interval, v.store_screenshots, v.cache_ttl,
                                        v.tracking, &v.tray, calls.hooks(v));
    ASSERT_TRUE(saved.ok()) << saved.error();

    EXPECT_EQ(settings::load_app_settings(), settings::normalize_app_settings(page_record()));
    EXPECT_EQ(v.goal.get(), "Learn Rust");
    EXPECT_EQ(v.interval.get(), 5u);
    EXPECT_FALSE(v.store_screenshots.value->load());
    EXPECT_EQ(v.cache_ttl.seconds->get(), 14400u);
    EXPECT_EQ(v.tray.tray_time_display->get(), TrayTimeDisplay::OnDeskTime);
    EXPECT_EQ(v.tray.daily_focus_goal_minutes->get(), 960u);
    EXPECT_FALSE(v.tray.focus_time_cache->get()->computed_at.has_value());
    EXPECT_EQ(v.tray.focus_time_cache->get()->seconds, 0u);
    EXPECT_FALSE(v.tray.desk_time_cache->get()->computed_at.has_value());
    EXPECT_EQ(v.tray.desk_time_cache->get()->seconds, 0u);
    EXPECT_EQ(calls.synced, std::vector<TrayTimeDisplay>{TrayTimeDisplay::OnDeskTime});
    EXPECT_EQ(calls.visuals, std::vector<bool>{false});
}

TEST(AppSettingsSave, WithoutTrayStateLeavesTheTrayAlone) {
    test::TempHome home;
    SharedValues v;
    HookCalls calls;
    AppSettings s = page_record();
    s.cache_ttl_minutes = 0;
    ASSERT_TRUE(app::save_app_settings(s, v.goal, v.interval, v.store_screenshots, v.cache_ttl, v.tracking, nullptr,
                                       calls.hooks(v))
                    .ok());
    EXPECT_EQ(v.cache_ttl.seconds->get(), 60u);
    EXPECT_EQ(v.interval.get(), 5u);
    EXPECT_EQ(v.tray.tray_time_display->get(), TrayTimeDisplay::Off);
    EXPECT_EQ(v.tray.daily_focus_goal_minutes->get(), 240u);
    EXPECT_TRUE(calls.synced.empty());
    EXPECT_TRUE(calls.visuals.empty());
}

TEST(AppSettingsSave, ALockMarkedFailedKeepsItsValueAndTheOthersAreUpdated) {
    test::TempHome home;
    SharedValues v;
    HookCalls calls;
    v.goal.mark_failed();
    v.tray.tray_time_display->mark_failed();
    AppSettings s = page_record();
    s.tray_time_display = "focus_goal_pct";
    auto saved = app::save_app_settings(s, v.goal, v.interval, v.store_screenshots, v.cache_ttl, v.tracking, &v.tray,
                                        {[&](TrayTimeDisplay d) { calls.synced.push_back(d); },
                                         [&](bool t) { calls.visuals.push_back(t); }});
    ASSERT_TRUE(saved.ok());
    EXPECT_FALSE(v.goal.get().has_value());
    EXPECT_FALSE(v.tray.tray_time_display->get().has_value());
    EXPECT_EQ(v.interval.get(), 5u);
    EXPECT_EQ(v.cache_ttl.seconds->get(), 14400u);
    EXPECT_EQ(v.tray.daily_focus_goal_minutes->get(), 960u);
    EXPECT_EQ(calls.synced, std::vector<TrayTimeDisplay>{TrayTimeDisplay::FocusGoalPct});
    EXPECT_EQ(calls.visuals, std::vector<bool>{true});
    EXPECT_EQ(settings::load_app_settings().goal, "Learn Rust");
}

TEST(AppSettingsSave, ASettingsFileThatIsALinkIsWrittenThroughAndStaysALink) {
    test::TempHome home;
    std::filesystem::create_directories(home / "dotfiles");
    test::write_text(home / "dotfiles" / "app.json", R"({"goal":"Old","interval_secs":30})");
    std::filesystem::create_symlink("dotfiles/app.json", home / kFile);

    AppSettings s;
    s.goal = "New";
    s.interval_secs = 45;
    ASSERT_TRUE(settings::persist_app_settings(s).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(home / kFile));
    EXPECT_EQ(std::filesystem::read_symlink(home / kFile), "dotfiles/app.json");
    EXPECT_EQ(settings::load_app_settings(), s);
    EXPECT_EQ(test::read_text(home / "dotfiles" / "app.json").rfind("{\n  \"goal\": \"New\",\n", 0), 0u);
}

TEST(AppSettingsSave, AFailedWriteIsRefusedAndChangesNothing) {
    test::TempHome home;
    test::write_text(home / kFile, kDefaultsFile);
    SharedValues v;
    HookCalls calls;

    // The file's place is taken by a folder: the write cannot happen.
    std::filesystem::remove(home / kFile);
    std::filesystem::create_directory(home / kFile);
    auto saved = app::save_app_settings(page_record(), v.goal, v.interval, v.store_screenshots, v.cache_ttl,
                                        v.tracking, &v.tray, calls.hooks(v));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");

    // A home folder that does not exist.
    test::EnvVar gone("HOME", (home / "gone").string());
    saved = app::save_app_settings(page_record(), v.goal, v.interval, v.store_screenshots, v.cache_ttl, v.tracking,
                                   &v.tray, calls.hooks(v));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "No such file or directory (os error 2)");

    EXPECT_EQ(v.goal.get(), "Old goal");
    EXPECT_EQ(v.interval.get(), 15u);
    EXPECT_TRUE(v.store_screenshots.value->load());
    EXPECT_EQ(v.cache_ttl.seconds->get(), 900u);
    EXPECT_EQ(v.tray.tray_time_display->get(), TrayTimeDisplay::Off);
    EXPECT_EQ(v.tray.focus_time_cache->get()->seconds, 600u);
    EXPECT_TRUE(calls.synced.empty());
    EXPECT_TRUE(calls.visuals.empty());
}

TEST(AppSettingsSave, ASaveReplacesAnUnusableFileAndKeepsTheTextOfTheDisplay) {
    test::TempHome home;
    test::write_text(home / kFile, "{ not json");
    SharedValues v;
    AppSettings s;
    s.tray_time_display = "Focus_goal_pct";
    s.window_width = 100;
    ASSERT_TRUE(app::save_app_settings(s, v.goal, v.interval, v.store_screenshots, v.cache_ttl, v.tracking, &v.tray, {})
                    .ok());
    auto read = settings::load_app_settings();
    EXPECT_EQ(read.tray_time_display, "Focus_goal_pct");
    EXPECT_EQ(read.window_width, 100u);
    EXPECT_EQ(v.tray.tray_time_display->get(), TrayTimeDisplay::FocusTime);
}

}  // namespace
