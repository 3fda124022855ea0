// An application whose one button covers the screen's top-right corner when clicked, as a
// page's request for fullscreen does on a click, or as a tool window that keeps itself above:
//   stop-cover-window --app-id ID --mode fullscreen|keep-above
// Its window fills the left half of the screen. Standard output, one JSON object a line:
//   {"event":"ready","window":XID,"pid":PID}   once the window is mapped
//   {"event":"covering","window":XID}          once the covering window is mapped or fullscreen

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string mode = "fullscreen";
GtkWidget* mainWindow = nullptr;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string xidOf(GtkWidget* w) {
    return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(w)));
}

gboolean onMapped(GtkWidget* w, GdkEvent*, gpointer) {
    say("{\"event\":\"ready\",\"window\":" + xidOf(w) + ",\"pid\":" + std::to_string(getpid()) +
        "}");
    return FALSE;
}

gboolean onCoverMapped(GtkWidget* w, GdkEvent*, gpointer) {
    say("{\"event\":\"covering\",\"window\":" + xidOf(w) + "}");
    return FALSE;
}

gboolean onState(GtkWidget* w, GdkEventWindowState* event, gpointer) {
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) &&
        (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN)) {
        say("{\"event\":\"covering\",\"window\":" + xidOf(w) + "}");
    }
    return FALSE;
}

void onClicked(GtkButton*, gpointer app) {
    if (mode == "fullscreen") {
        gtk_window_fullscreen(GTK_WINDOW(mainWindow));
        return;
    }
    // A keep-above window of the same application over the top-right corner.
    GtkWidget* cover = gtk_application_window_new(GTK_APPLICATION(app));
    GtkWindow* w = GTK_WINDOW(cover);
    gtk_window_set_title(w, "Cover");
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    gtk_window_set_default_size(w, 500, 300);
    gtk_window_move(w, area.x + area.width - 500, area.y);
    gtk_window_set_keep_above(w, TRUE);
    // Something to type into, so that it is a keyboard target of its own.
    gtk_container_add(GTK_CONTAINER(cover), gtk_entry_new());
    g_signal_connect(cover, "map-event", G_CALLBACK(onCoverMapped), nullptr);
    gtk_widget_show_all(cover);
    gtk_window_present(w);
}

void onActivate(GtkApplication* app, gpointer) {
    mainWindow = gtk_application_window_new(app);
    GtkWindow* w = GTK_WINDOW(mainWindow);
    gtk_window_set_title(w, "Cover maker");
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    gtk_window_set_default_size(w, area.width / 2, area.height / 2);
    gtk_window_move(w, area.x, area.y + 100);
    GtkWidget* button = gtk_button_new_with_label("Cover");
    g_signal_connect(button, "clicked", G_CALLBACK(onClicked), app);
    gtk_container_add(GTK_CONTAINER(mainWindow), button);
    g_signal_connect(mainWindow, "map-event", G_CALLBACK(onMapped), nullptr);
    g_signal_connect(mainWindow, "window-state-event", G_CALLBACK(onState), nullptr);
    gtk_widget_show_all(mainWindow);
}

}  // namespace

int main(int argc, char** argv) {
    std::string appId = "dev.computerhelper.Cover";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--app-id") == 0) appId = argv[i + 1];
        if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    }
    // Unique, so that it owns its id on the session bus: that is what shows the helper that
    // the id is really this process's.
    GtkApplication* app = gtk_application_new(appId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(onActivate), nullptr);
    char* args[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
