#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shared_state.hpp"
#include "platform/fake/fake_tray.hpp"
#include "settings/app_settings.hpp"

using settings::TrayTimeDisplay;

TEST(TrayTimeDisplay, TextsIdsAndLabels) {
    struct Row {
        TrayTimeDisplay value;
        int number;
        const char* text;
        const char* id;
        const char* label;
    };
    const Row rows[] = {
        {TrayTimeDisplay::Off, 0, "none", "tray_time_none", "None"},
        {TrayTimeDisplay::FocusTime, 1, "focus_time", "tray_time_focus", "Focus time"},
        {TrayTimeDisplay::OnDeskTime, 2, "on_desk_time", "tray_time_desk", "On desk time"},
        {TrayTimeDisplay::FocusGoalPct, 3, "focus_goal_pct", "tray_time_goal", "Focus goal percentage"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(static_cast<int>(r.value), r.number);
        EXPECT_EQ(settings::kTrayTimeDisplays[i], r.value);
        EXPECT_EQ(settings::tray_time_display_text(r.value), r.text);
        EXPECT_EQ(settings::tray_time_display_menu_id(r.value), r.id);
        EXPECT_EQ(settings::tray_time_display_menu_label(r.value), r.label);
        EXPECT_EQ(settings::tray_time_display_from_menu_id(r.id), r.value);
        EXPECT_EQ(settings::tray_time_display_from_settings(std::string(r.text), false), r.value);
    }
    EXPECT_EQ(settings::tray_time_display_from_menu_id("toggle"), std::nullopt);
}

TEST(TrayTimeDisplay, ReadingTheSetting) {
    struct Case {
        std::optional<std::string> text;
        bool show_working_time;
        TrayTimeDisplay expected;
    };
    const Case cases[] = {
        {std::nullopt, true, TrayTimeDisplay::FocusTime},
        {std::nullopt, false, TrayTimeDisplay::OnDeskTime},
        {"focus_time", false, TrayTimeDisplay::FocusTime},
        {"none", true, TrayTimeDisplay::Off},
        {"Focus_goal_pct", true, TrayTimeDisplay::FocusTime},  // matched exactly
        {" none", false, TrayTimeDisplay::FocusTime},
        {"", false, TrayTimeDisplay::FocusTime},
        {"weekly", false, TrayTimeDisplay::FocusTime},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::tray_time_display_from_settings(c.text, c.show_working_time), c.expected)
            << c.text.value_or("<absent>") << " " << c.show_working_time;
    }
}

TEST(SharedState, StartValuesFromTheSettings) {
    settings::AppSettings settings;
    settings.goal = "  write the thesis ";
    settings.interval_secs = 1;
    settings.cache_ttl_minutes = 241;
    settings.tray_time_display = std::nullopt;
    settings.tray_show_working_time = false;
    settings.daily_focus_goal_minutes = 5;
    settings.store_screenshots = false;
    settings::AiSettings ai;
    ai.mode = "self";
    ai.provider = "openai";

    auto s = app::build_shared_state(settings, ai);
    EXPECT_TRUE(s.flags.tracking->load());
    for (const auto& f : {s.flags.screen_capture_blocked, s.flags.capture_settings_error, s.flags.capture_transient,
                          s.flags.paused_by_capture, s.flags.llm_failed, s.flags.llm_transient,
                          s.flags.paused_by_llm, s.flags.off_task}) {
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->load());
    }
    EXPECT_EQ(s.goal->get(), "  write the thesis ");
    EXPECT_EQ(s.ai_settings->get(), ai);
    EXPECT_EQ(s.capture_interval_secs->get(), 5u);
    EXPECT_FALSE(s.store_screenshots.value->load());
    EXPECT_EQ(s.capture_cache_ttl.seconds->get(), 14400u);
    EXPECT_EQ(s.start_tray_time_display, TrayTimeDisplay::OnDeskTime);

    EXPECT_EQ(s.tray.tray_time_display->get(), TrayTimeDisplay::OnDeskTime);
    EXPECT_EQ(s.tray.daily_focus_goal_minutes->get(), 5u);  // not clamped
    EXPECT_FALSE(s.tray.focus_time_cache->get()->computed_at.has_value());
    EXPECT_EQ(s.tray.desk_time_cache->get()->seconds, 0u);
    EXPECT_EQ(s.tray.toggle_item->get(), tracking::MenuItemRef{});
    EXPECT_EQ(s.tray.time_display_items->get(), (std::array<tracking::MenuItemRef, 4>{}));
    EXPECT_FALSE(s.tray.suppress_resize_persist->load());

    // The tray holds the very flag objects of the status flags.
    EXPECT_EQ(s.tray.off_task, s.flags.off_task);
    EXPECT_EQ(s.tray.screen_capture_blocked, s.flags.screen_capture_blocked);
    EXPECT_EQ(s.tray.capture_settings_error, s.flags.capture_settings_error);
    EXPECT_EQ(s.tray.capture_transient, s.flags.capture_transient);
    EXPECT_EQ(s.tray.paused_by_capture, s.flags.paused_by_capture);
    EXPECT_EQ(s.tray.llm_failed, s.flags.llm_failed);
    EXPECT_EQ(s.tray.llm_transient, s.flags.llm_transient);
    EXPECT_EQ(s.tray.paused_by_llm, s.flags.paused_by_llm);
}

TEST(SharedState, DefaultSettingsGiveTheDefaultStartValues) {
    auto s = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    EXPECT_EQ(s.goal->get(), "Focused work and study");
    EXPECT_EQ(s.capture_interval_secs->get(), 15u);
    EXPECT_EQ(s.capture_cache_ttl.seconds->get(), 900u);
    EXPECT_TRUE(s.store_screenshots.value->load());
    EXPECT_EQ(s.start_tray_time_display, TrayTimeDisplay::FocusTime);
    EXPECT_EQ(s.tray.daily_focus_goal_minutes->get(), 240u);
}

TEST(SharedState, TrayStateCopiesShareEveryPart) {
    auto s = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    tracking::TrayUiState copy = s.tray;  // taken before a save

    // A save updates the originals...
    s.tray.tray_time_display->set(TrayTimeDisplay::FocusGoalPct);
    s.tray.daily_focus_goal_minutes->set(480);
    s.tray.focus_time_cache->set(tracking::TimeCache{util::time::Mono{}, 60});
    s.flags.llm_failed->store(true);
    s.tray.suppress_resize_persist->store(true);
    auto item = std::make_shared<platform::fake::FakeMenuItem>(platform::fake::FakeMenuItem::Kind::item, "toggle", "Pause Tracking");
    s.tray.toggle_item->set(item);

    // ...and the copy sees each change.
    EXPECT_EQ(copy.tray_time_display->get(), TrayTimeDisplay::FocusGoalPct);
    EXPECT_EQ(copy.daily_focus_goal_minutes->get(), 480u);
    EXPECT_EQ(copy.focus_time_cache->get()->seconds, 60u);
    EXPECT_TRUE(copy.llm_failed->load());
    EXPECT_TRUE(copy.suppress_resize_persist->exchange(false));
    EXPECT_FALSE(s.tray.suppress_resize_persist->load());
    EXPECT_EQ(tracking::toggle_item_or_none(copy), item);

    // A failure marked through one copy is seen through the other.
    copy.daily_focus_goal_minutes->mark_failed();
    EXPECT_EQ(tracking::daily_focus_goal_minutes_or_fallback(s.tray), 240u);
}

namespace {

template <class T>
void fail_holder(const util::SharedGuarded<T>& g) {
    EXPECT_THROW(g->with([](T&) { throw std::runtime_error("holder failed"); }), std::runtime_error);
    ASSERT_TRUE(g->failed());
}

}  // namespace

TEST(SharedStateFallbacks, EachUserTakesItsFixedValue) {
    settings::AppSettings settings;
    settings.goal = "g";
    settings.interval_secs = 60;
    settings.cache_ttl_minutes = 2;
    settings.tray_time_display = "none";
    settings.daily_focus_goal_minutes = 30;
    settings::AiSettings ai;
    ai.mode = "self";
    ai.self_api_key = "k";
    auto s = app::build_shared_state(settings, ai);

    // Healthy locks give their values.
    EXPECT_EQ(tracking::goal_for_collection_loop(s.goal), "g");
    EXPECT_EQ(tracking::goal_for_start_line(s.goal), "g");
    EXPECT_EQ(tracking::ai_settings_for_collection_loop(s.ai_settings), ai);
    EXPECT_EQ(*tracking::ai_settings_for_reports(s.ai_settings), ai);
    EXPECT_EQ(tracking::capture_interval_or_fallback(s.capture_interval_secs), 60u);
    EXPECT_EQ(tracking::cache_ttl_secs_or_fallback(s.capture_cache_ttl), 120u);
    EXPECT_EQ(tracking::tray_time_display_or_fallback(s.tray), TrayTimeDisplay::Off);
    EXPECT_EQ(tracking::daily_focus_goal_minutes_or_fallback(s.tray), 30u);

    fail_holder(s.goal);
    fail_holder(s.ai_settings);
    fail_holder(s.capture_interval_secs);
    fail_holder(s.capture_cache_ttl.seconds);
    fail_holder(s.tray.tray_time_display);
    fail_holder(s.tray.daily_focus_goal_minutes);

    EXPECT_EQ(tracking::goal_for_collection_loop(s.goal), "");
    EXPECT_EQ(tracking::goal_for_start_line(s.goal), "General work tasks");
    const settings::AiSettings fallback_ai = tracking::ai_settings_for_collection_loop(s.ai_settings);
    EXPECT_EQ(fallback_ai.mode, "internal");
    EXPECT_EQ(fallback_ai.provider, "grok");
    EXPECT_EQ(fallback_ai.self_api_key, "");
    EXPECT_EQ(fallback_ai.self_models, settings::SelfProviderModels{});
    EXPECT_EQ(tracking::ai_settings_for_reports(s.ai_settings).error(), "AI settings unavailable");
    EXPECT_EQ(tracking::capture_interval_or_fallback(s.capture_interval_secs), 15u);
    EXPECT_EQ(tracking::cache_ttl_secs_or_fallback(s.capture_cache_ttl), 900u);
    EXPECT_EQ(tracking::tray_time_display_or_fallback(s.tray), TrayTimeDisplay::FocusTime);
    EXPECT_EQ(tracking::daily_focus_goal_minutes_or_fallback(s.tray), 240u);

    // A save leaves a failed value unchanged and still updates the others.
    EXPECT_FALSE(s.goal->set("new goal"));
    EXPECT_EQ(tracking::goal_for_start_line(s.goal), "General work tasks");
    EXPECT_TRUE(s.store_screenshots.value.get() != nullptr);
}

TEST(SharedStateFallbacks, TimeCachesAndMenuHandles) {
    auto s = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    const tracking::TimeCache filled{util::time::Mono{} + std::chrono::seconds(5), 3600};
    tracking::write_time_cache(s.tray.focus_time_cache, filled);
    tracking::write_time_cache(s.tray.desk_time_cache, filled);

    // The refresher ignores a failed mark on a time cache...
    fail_holder(s.tray.focus_time_cache);
    EXPECT_EQ(tracking::read_time_cache(s.tray.focus_time_cache).seconds, 3600u);
    tracking::write_time_cache(s.tray.focus_time_cache, tracking::TimeCache{std::nullopt, 7});
    EXPECT_EQ(tracking::read_time_cache(s.tray.focus_time_cache).seconds, 7u);

    // ...while a reset skips it and empties only the healthy one.
    tracking::reset_time_caches(s.tray);
    EXPECT_EQ(tracking::read_time_cache(s.tray.focus_time_cache).seconds, 7u);
    EXPECT_EQ(tracking::read_time_cache(s.tray.desk_time_cache).seconds, 0u);
    EXPECT_FALSE(tracking::read_time_cache(s.tray.desk_time_cache).computed_at.has_value());

    // Menu handles: a failed slot reads as empty and stores nothing.
    auto item = std::make_shared<platform::fake::FakeMenuItem>(platform::fake::FakeMenuItem::Kind::item, "toggle", "Pause Tracking");
    std::array<tracking::MenuItemRef, 4> items{item, item, nullptr, item};
    EXPECT_TRUE(s.tray.time_display_items->set(items));
    EXPECT_EQ(tracking::time_display_items_or_none(s.tray), items);
    fail_holder(s.tray.toggle_item);
    fail_holder(s.tray.time_display_items);
    EXPECT_FALSE(s.tray.toggle_item->set(item));
    EXPECT_EQ(tracking::toggle_item_or_none(s.tray), nullptr);
    EXPECT_EQ(tracking::time_display_items_or_none(s.tray), (std::array<tracking::MenuItemRef, 4>{}));
}
