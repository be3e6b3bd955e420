// The page itself in the real window: the program's own context (embedded
// page files, served content-security policy) in the GTK shell with the real
// dispatcher on a fresh home, the window "main" shown.
#include <filesystem>

#include "app/app_config.hpp"
#include "app/app_settings.hpp"
#include "app/main_window.hpp"
#include "app/shared_state.hpp"
#include "shell_support.hpp"
#include "support/test_support.hpp"

namespace {

using shell_test::pump_until;

TEST(PageSmoke, SettingsRendersTheHomesGoalWithNothingRecorded) {
    SKIP_WITHOUT_DISPLAY();
    test::TempHome home;
    app::AppSettings stored;
    stored.goal = "Finish the smoke test chapter";
    ASSERT_TRUE(app::persist_app_settings(stored).ok());

    auto context = app::app_config::build_context(app::app_config::embedded_page_files(),
                                                  app::app_config::embedded_content_security_policy(),
                                                  "https://releases.example", "")
                       .value();
    shell_test::LiveShell live(context.shell, app::dispatcher::command_table(),
                               app::dispatcher::managed_values(
                                   app::build_shared_state(app::load_app_settings(), app::AiSettings{})));
    app::main_window::show_main_dashboard(live.handle());
    GtkWindow* window = shell_test::toplevel("Pellmarsh Dashboard");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    WebKitWebView* view = shell_test::web_view(window);

    shell_test::record_page_problems(view);
    webkit_web_view_reload(view);
    ASSERT_TRUE(pump_until([&] {
        return shell_test::eval(view, "return document.querySelector('nav') !== null && window.__problems !== undefined;") ==
               "true";
    }));
    EXPECT_EQ(shell_test::eval(view, "return document.title;"), R"("Pellmarsh")");

    ASSERT_EQ(shell_test::eval(view, R"JS(
const button = [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === 'Settings');
button.click();
return true;)JS"),
              "true");
    ASSERT_TRUE(pump_until([&] {
        return shell_test::eval(view, "return document.querySelector('textarea')?.value ?? '';") ==
               R"("Finish the smoke test chapter")";
    }));
    EXPECT_EQ(shell_test::eval(view, "return document.querySelector('h1')?.textContent;"), R"("Settings")");
    // Let the providers' first answers (several of them failures of commands
    // that are not built yet) arrive before looking at what was recorded.
    ASSERT_TRUE(pump_until([&] {
        return shell_test::eval(view, "return document.querySelector('[data-testid=today-figure]')?.textContent ?? '';") !=
               R"("")";
    }));
    EXPECT_EQ(shell_test::page_problems(view), "[]");
    // The style sheet applies (the view refuses one served without its type).
    EXPECT_EQ(shell_test::eval(view, "return getComputedStyle(document.body).backgroundColor;"), R"x("rgb(246, 247, 249)")x");

    // Let colour transitions settle before the picture.
    pump_until([] { return false; }, std::chrono::seconds(1));
    const std::filesystem::path shots = std::filesystem::path(PELLMARSH_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(shell_test::snapshot_png(view, (shots / "webkit-settings.png").string()));
}

}  // namespace
