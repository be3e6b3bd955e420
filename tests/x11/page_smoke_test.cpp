// The page itself in the real window: the program's own context (embedded
// page files, served content-security policy) in the GTK shell with the real
// dispatcher on a fresh home, the window "main" shown.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/main_window.hpp"
#include "app/shared_state.hpp"
#include "fixtures/fixture_home.hpp"
#include "settings/app_config.hpp"
#include "settings/app_settings.hpp"
#include "shell_support.hpp"
#include "support/test_support.hpp"

namespace {

using shell_test::pump_until;

// The program's context (embedded files, served policy) in the real shell
// with the real dispatcher, the window "main" shown and the page's problems
// recorded from its first script on.
struct LivePage {
    LivePage()
        : context(settings::app_config::build_context(settings::app_config::embedded_page_files(),
                                                      settings::app_config::embedded_content_security_policy(),
                                                      "https://releases.example", "")
                      .value()),
          live(context.shell, app::dispatcher::command_table(),
               app::dispatcher::managed_values(
                   app::build_shared_state(settings::load_app_settings(), settings::AiSettings{}))) {
        app::main_window::show_main_dashboard(live.handle());
        window = shell_test::toplevel("Pellmarsh Dashboard");
        if (!window) return;
        pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
        view = shell_test::web_view(window);
        shell_test::record_page_problems(view);
        webkit_web_view_reload(view);
        pump_until([&] {
            return shell_test::eval(view, "return document.querySelector('nav') !== null && window.__problems !== undefined;") ==
                   "true";
        });
    }

    // Clicks the navigation entry with this text.
    std::string open_view(const std::string& name) {
        return shell_test::eval(view, "const b = [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === '" +
                                          name + "'); b?.click(); return b !== undefined;");
    }

    settings::app_config::AppContext context;
    shell_test::LiveShell live;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

std::filesystem::path screenshots_dir() {
    const std::filesystem::path shots = std::filesystem::path(PELLMARSH_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(shots);
    return shots;
}

TEST(PageSmoke, SettingsRendersTheHomesGoalWithNothingRecorded) {
    SKIP_WITHOUT_DISPLAY();
    test::TempHome home;
    settings::AppSettings stored;
    stored.goal = "Finish the smoke test chapter";
    ASSERT_TRUE(settings::persist_app_settings(stored).ok());

    LivePage p;
    ASSERT_NE(p.view, nullptr);
    WebKitWebView* view = p.view;
    EXPECT_EQ(shell_test::eval(view, "return document.title;"), R"("Pellmarsh")");

    ASSERT_EQ(p.open_view("Settings"), "true");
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
    EXPECT_TRUE(shell_test::snapshot_png(view, (screenshots_dir() / "webkit-settings.png").string()));
}

// "Download PDF" in the real window under the served policy: the rasteriser
// clones the document and inserts styles, which must not be refused; the
// file lands in Downloads.
TEST(PageSmoke, ReportPdfExportInTheRealWindow) {
    SKIP_WITHOUT_DISPLAY();
    test::TempHome home;
    // `open -R` reveals the saved file: a stand-in that only records.
    const std::filesystem::path bin = home / "bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "open");
        script << "#!/bin/sh\necho \"$@\" >> '" << (home / "open.log").string() << "'\n";
    }
    std::filesystem::permissions(bin / "open", std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    test::EnvVar path("PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    const util::time::Date today = util::time::now_local().date();
    auto title = fixtures::add_long_report(home.path(), today);
    ASSERT_TRUE(title.ok()) << title.error();

    LivePage p;
    ASSERT_NE(p.view, nullptr);
    WebKitWebView* view = p.view;
    // A file name that is not Base64 data writes nothing; only the command's presence is asked.
    const std::string saving = shell_test::eval(view, R"JS(
try { await window.__PELLMARSH__.invoke('list_reports', {});
      await window.__PELLMARSH__.invoke('save_report_pdf', { fileName: 'x.pdf', base64Data: '!' }); return 'ok'; }
catch (e) { return String(e); })JS");
    if (saving.find("not available yet") != std::string::npos) GTEST_SKIP() << "the report commands are not built yet";

    ASSERT_EQ(p.open_view("Reports"), "true");
    const std::string heading = "return document.querySelector('.report-doc h1')?.textContent ?? '';";
    ASSERT_TRUE(pump_until([&] { return shell_test::eval(view, heading) == "\"" + *title + "\""; }))
        << shell_test::eval(view, heading);
    ASSERT_EQ(shell_test::eval(view, R"JS(
const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Download PDF');
b?.click();
return b !== undefined;)JS"),
              "true");
    const std::string outcome = R"JS(
const n = document.querySelector('[data-testid=report-notice]')?.textContent ?? '';
const e = document.querySelector('[data-testid=report-error]')?.textContent ?? '';
return e ? 'error: ' + e : n.startsWith('PDF saved to ') ? n : '';)JS";
    std::string saved;
    ASSERT_TRUE(pump_until(
        [&] {
            saved = shell_test::eval(view, outcome);
            return saved != R"("")";
        },
        std::chrono::seconds(120)));
    ASSERT_EQ(saved.rfind(R"("PDF saved to )", 0), 0u) << saved;
    const std::string file = saved.substr(14, saved.size() - 15);
    // The Downloads folder, or the home folder where the desktop names none.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    EXPECT_TRUE(folder == home / "Downloads" || folder == home.path()) << file;
    std::ifstream pdf(file, std::ios::binary);
    std::string magic(5, '\0');
    pdf.read(magic.data(), 5);
    EXPECT_EQ(magic, "%PDF-");
    EXPECT_GT(std::filesystem::file_size(file), 20'000u);
    EXPECT_EQ(shell_test::page_problems(view), "[]");
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(shell_test::snapshot_png(view, (screenshots_dir() / "webkit-report-pdf-saved.png").string()));
    // The file was shown in the file manager (the stand-in recorded it).
    EXPECT_TRUE(pump_until([&] {
        std::ifstream log(home / "open.log");
        std::string line;
        return std::getline(log, line) && line == "-R " + file;
    }));
}

// A clipboard write made seconds after the action that asked for it (a
// share that waited for the sharing service) still lands.
TEST(PageSmoke, LateClipboardWriteLands) {
    SKIP_WITHOUT_DISPLAY();
    test::TempHome home;
    LivePage p;
    ASSERT_NE(p.view, nullptr);
    WebKitWebView* view = p.view;
    ASSERT_EQ(shell_test::eval(view, R"JS(
window.__clip = '';
setTimeout(() => navigator.clipboard.writeText('late link 42').then(() => { window.__clip = 'ok'; }, (e) => { window.__clip = String(e); }), 3000);
return true;)JS"),
              "true");
    std::string clip;
    ASSERT_TRUE(pump_until([&] {
        clip = shell_test::eval(view, "return window.__clip;");
        return clip != R"("")";
    }));
    EXPECT_EQ(clip, R"("ok")");
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_STREQ(text, "late link 42");
    g_free(text);
}

}  // namespace
