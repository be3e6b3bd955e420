// osascript -e <line> [-e <line>]...
//
// Serves three kinds of script, and fails every other one (exit 1, with a line
// on standard error):
// - "display alert ...": a dialog with the title, message and buttons; the
//   answer is printed as "button returned:<name>" followed, when the script
//   gives up after some seconds, by ", gave up:false" (or "button
//   returned:, gave up:true" when the time ran out). A dialog closed without a
//   button fails with "User canceled." (-128).
// - the System Events query of the front process and its front window:
//   four lines, the application's name, the window's title, its number (the X
//   window id) and its bounds "x,y,width,height"; all empty when no window is
//   active.
// - the question for a browser's active tab address: answered with nothing
//   (exit 0, no output), as a browser without a window answers it; no browser
//   here takes such questions.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/x11_window_system.hpp"
#include "script.hpp"

namespace {

constexpr int kGaveUp = -100;

int fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "osascript: %s\n", message.c_str());
    return code;
}

int answer_front_window() {
    platform::x11::X11WindowSystem windows;
    const std::string answer = platform::x11::front_window_script_answer(windows.active_window());
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return 0;
}

gboolean give_up(gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), kGaveUp);
    return G_SOURCE_REMOVE;
}

int show_alert(const osascript::Alert& alert, int* argc, char*** argv) {
    ::setenv("NO_AT_BRIDGE", "1", 0);  // no accessibility bus needed for one dialog
    if (!gtk_init_check(argc, argv)) return fail("cannot open the display");

    GtkMessageType type = GTK_MESSAGE_INFO;
    if (alert.kind == "critical") type = GTK_MESSAGE_ERROR;
    if (alert.kind == "warning") type = GTK_MESSAGE_WARNING;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               alert.title.c_str());
    if (!alert.message.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.message.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), alert.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // Plain labels: an underscore in a button name is shown, not taken as a shortcut.
        GtkWidget* button = gtk_button_new_with_label(alert.buttons[i].c_str());
        gtk_widget_set_can_default(button, TRUE);
        gtk_widget_show(button);
        gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<int>(i));
    }
    if (alert.default_button) {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(*alert.default_button));
        GtkWidget* button =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<int>(*alert.default_button));
        if (button) gtk_widget_grab_focus(button);
    }
    if (alert.give_up_after && *alert.give_up_after > 0) {
        g_timeout_add(static_cast<guint>(*alert.give_up_after * 1000), give_up, dialog);
    }
    gtk_window_present(GTK_WINDOW(dialog));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();

    std::string button;
    bool gave_up = false;
    if (response == kGaveUp) {
        gave_up = true;
    } else if (response >= 0 && static_cast<std::size_t>(response) < alert.buttons.size()) {
        button = alert.buttons[static_cast<std::size_t>(response)];
    } else {
        std::fputs("execution error: User canceled. (-128)\n", stderr);
        return 1;
    }
    if (alert.give_up_after) {
        std::printf("button returned:%s, gave up:%s\n", button.c_str(), gave_up ? "true" : "false");
    } else {
        std::printf("button returned:%s\n", button.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string script;
    bool have_script = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-e" && i + 1 < argc) {
            if (have_script) script += '\n';
            script += argv[++i];
            have_script = true;
        } else {
            return fail("usage: osascript -e <script>...");
        }
    }
    if (!have_script) return fail("usage: osascript -e <script>...");

    const osascript::Parsed parsed = osascript::parse_script(script);
    switch (parsed.kind) {
        case osascript::ScriptKind::front_window:
            return answer_front_window();
        case osascript::ScriptKind::tab_address:
            return 0;
        case osascript::ScriptKind::alert: {
            int gtk_argc = 1;
            char** gtk_argv = argv;
            return show_alert(parsed.alert, &gtk_argc, &gtk_argv);
        }
        case osascript::ScriptKind::other:
            break;
    }
    return fail("script not served: " + parsed.error);
}
