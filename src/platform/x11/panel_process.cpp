#include "platform/x11/panel_process.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/posix_io.h"

namespace ch::platform::x11 {
namespace {

GtkWidget* window = nullptr;
std::string pending;

void reply(std::string_view line) {
    std::string text(line);
    text += '\n';
    // The helper is gone when this fails; end of input will end this process too.
    posix::writeAll(1, text);
}

void obey(std::string_view line) {
    GtkWindow* w = GTK_WINDOW(window);
    int x = 0, y = 0;
    if (std::sscanf(std::string(line).c_str(), "move %d %d", &x, &y) == 2) {
        gtk_window_move(w, x, y);
    } else if (line == "show") {
        gtk_widget_show(window);
        gtk_window_present(w);
        gtk_window_set_keep_above(w, TRUE);
    } else if (line == "hide") {
        gtk_widget_hide(window);
    } else {
        return;  // not a command of this program: no answer, the helper will give up on it
    }
    // The requests are on their way to the server before the helper hears "ok".
    gdk_display_flush(gdk_display_get_default());
    reply("ok");
}

gboolean onInput(gint fd, GIOCondition, gpointer) {
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    pending.append(buffer, size_t(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        obey(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
    return G_SOURCE_CONTINUE;
}

void onClicked(GtkButton*, gpointer) {
    reply("stop");
}

// A small undecorated utility window that stays above, on every workspace, and never takes
// the keyboard focus from the application being controlled.
GtkWidget* makeWindow(const char* label, const char* buttonTitle) {
    GtkWidget* result = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(result);
    gtk_window_set_title(w, label);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_gravity(w, GDK_GRAVITY_NORTH_WEST);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_top(row, 8);
    gtk_widget_set_margin_bottom(row, 8);
    gtk_widget_set_margin_start(row, 12);
    gtk_widget_set_margin_end(row, 12);
    GtkWidget* text = gtk_label_new(label);
    GtkWidget* button = gtk_button_new_with_label(buttonTitle);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_box_pack_start(GTK_BOX(row), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(result), row);
    g_signal_connect(button, "clicked", G_CALLBACK(onClicked), nullptr);
    // Closing it from a window manager's menu would leave the user without Stop: keep it.
    g_signal_connect(result, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_widget_show_all(row);
    return result;
}

}  // namespace

int runPanelProcess(const char* label, const char* buttonTitle) {
    // Gone with the helper even if the pipe were somehow kept open elsewhere.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;
    // The panel is the helper's own and no application to be controlled: stay off the
    // accessibility bus.
    setenv("NO_AT_BRIDGE", "1", 1);
    int argc = 0;
    char** argv = nullptr;
    // gtk_init_check returns false instead of aborting when the display cannot be used.
    if (!gtk_init_check(&argc, &argv)) return 1;
    window = makeWindow(label, buttonTitle);
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(window, nullptr, &natural);
    reply("ready " + std::to_string(natural.width) + " " + std::to_string(natural.height));
    g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();
    return 0;
}

}  // namespace ch::platform::x11
