// A GTK window whose button starts a one-second animation, for the desktop tests of waiting
// until the screen settles.
//
//   animated-window [--app-id ID]
//
// Standard output, one JSON object per line:
//   {"event":"ready","pid":PID}     the window is mapped and drawn
//   {"event":"started"}             the button was activated: the animation runs from now
//   {"event":"ended","us":T}        the animation's last frame is being drawn; nothing changes
//                                   after it. T is the monotonic clock in microseconds

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr gint64 kDurationUs = 1000 * 1000;

struct State {
    GtkWidget* area = nullptr;
    gint64 startedUs = 0;  // 0 while no animation runs
    bool readySent = false;
};

void emit(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

gboolean onTick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    auto* s = static_cast<State*>(data);
    gtk_widget_queue_draw(widget);
    return s->startedUs != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* s = static_cast<State*>(data);
    double phase = 0;
    if (s->startedUs != 0) {
        const gint64 elapsed = g_get_monotonic_time() - s->startedUs;
        phase = elapsed >= kDurationUs ? 1.0 : static_cast<double>(elapsed) / kDurationUs;
        if (elapsed >= kDurationUs) {
            s->startedUs = 0;
            emit(R"({"event":"ended","us":)" + std::to_string(g_get_monotonic_time()) + "}");
        }
    }
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
    cairo_paint(cr);
    // A bar that sweeps across once.
    cairo_set_source_rgb(cr, 0.9, 0.6, 0.1);
    cairo_rectangle(cr, phase * (width - 20), 0, 20, height);
    cairo_fill(cr);
    return FALSE;
}

gboolean sendReady(gpointer data) {
    auto* s = static_cast<State*>(data);
    if (!s->readySent) {
        s->readySent = true;
        emit(R"({"event":"ready","pid":)" + std::to_string(getpid()) + "}");
    }
    return G_SOURCE_REMOVE;
}

void onClicked(GtkButton*, gpointer data) {
    auto* s = static_cast<State*>(data);
    emit(R"({"event":"started"})");
    const bool running = s->startedUs != 0;
    s->startedUs = g_get_monotonic_time();
    if (!running) gtk_widget_add_tick_callback(s->area, onTick, s, nullptr);
}

void onActivate(GtkApplication* app, gpointer data) {
    auto* s = static_cast<State*>(data);
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Animation");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 260);
    gtk_window_move(GTK_WINDOW(window), 120, 120);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* button = gtk_button_new_with_label("Animate");
    s->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(s->area, 300, 200);
    g_signal_connect(s->area, "draw", G_CALLBACK(onDraw), s);
    g_signal_connect(button, "clicked", G_CALLBACK(onClicked), s);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), s->area, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    // Ready once the first frame is out and the window is mapped.
    g_timeout_add(300, sendReady, s);
}

}  // namespace

int main(int argc, char** argv) {
    std::string appId = "dev.computerhelper.Animation";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--app-id") appId = argv[i + 1];
    }
    State state;
    // Owns its id on the session bus as a unique GApplication would, which is what shows that
    // the id is really this process's.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", appId.c_str(), 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        }
    }
    GtkApplication* app = gtk_application_new(appId.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(onActivate), &state);
    char* args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
