// contract-gtk-window: the application of the seam contracts' X11 world that has an
// accessibility tree. A GTK 3 window of one solid colour, without decorations, where it was
// asked to be, holding a text field (which has the focus) and a button with the names given;
// GTK offers the tree over AT-SPI when the desktop's accessibility bus is up.
//
//   contract-gtk-window --geometry WxH+X+Y --color #rrggbb --class CLASS
//                       --field NAME --button NAME
//
// Standard output and input as contract-window's: {"event":"created","window":XID} once the
// window exists, {"event":"ready","window":XID,"pid":PID} once it is mapped and drawn;
// "front" asks the window manager to activate the window, end of input ends the program.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
    int width = 400, height = 300, x = 0, y = 0;
    std::string color = "#808080";
    std::string wmClass = "contract-gtk-window";
    std::string field = "Field";
    std::string button = "Button";
};

struct Fixture {
    GtkWidget* window = nullptr;
    bool ready = false;
    std::string input;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "contract-gtk-window: %s\n", why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
        const std::string value = argv[++i];
        if (arg == "--geometry") {
            if (std::sscanf(value.c_str(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) {
                usage("bad geometry");
            }
        } else if (arg == "--color") {
            o.color = value;
        } else if (arg == "--class") {
            o.wmClass = value;
        } else if (arg == "--field") {
            o.field = value;
        } else if (arg == "--button") {
            o.button = value;
        } else {
            usage(("unknown argument " + arg).c_str());
        }
    }
    return o;
}

unsigned long xidOf(GtkWidget* window) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

// As contract-window does: the pager's source, which window managers obey at once.
void activate(GtkWidget* window) {
    Display* dpy = gdk_x11_display_get_xdisplay(gtk_widget_get_display(window));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xidOf(window);
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

// The first draw after mapping: the window shows.
gboolean drawn(GtkWidget* window, cairo_t*, gpointer data) {
    auto* fixture = static_cast<Fixture*>(data);
    if (!fixture->ready) {
        fixture->ready = true;
        std::printf("{\"event\":\"ready\",\"window\":%lu,\"pid\":%d}\n", xidOf(window),
                    static_cast<int>(getpid()));
        std::fflush(stdout);
    }
    return FALSE;
}

gboolean readInput(gint fd, GIOCondition, gpointer data) {
    auto* fixture = static_cast<Fixture*>(data);
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    fixture->input.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = fixture->input.find('\n')) != std::string::npos;) {
        if (fixture->input.substr(0, end) == "front") activate(fixture->window);
        fixture->input.erase(0, end + 1);
    }
    return G_SOURCE_CONTINUE;
}

void name(GtkWidget* widget, const std::string& accessible) {
    atk_object_set_name(gtk_widget_get_accessible(widget), accessible.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // The class that names the application (WM_CLASS) is the program's name.
    g_set_prgname(o.wmClass.c_str());
    gtk_init(&argc, &argv);
    Fixture fixture;

    GtkCssProvider* css = gtk_css_provider_new();
    const std::string style = "window { background-color: " + o.color + "; }";
    gtk_css_provider_load_from_data(css, style.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    fixture.window = window;
    gtk_window_set_title(GTK_WINDOW(window), o.wmClass.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
    gtk_window_move(GTK_WINDOW(window), o.x, o.y);
    name(window, o.wmClass);

    // The field and the button side by side along the top.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    GtkWidget* field = gtk_entry_new();
    name(field, o.field);
    GtkWidget* button = gtk_button_new_with_label(o.button.c_str());
    name(button, o.button);
    gtk_box_pack_start(GTK_BOX(box), field, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_grab_focus(field);

    g_signal_connect(window, "draw", G_CALLBACK(drawn), &fixture);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), readInput, &fixture);

    gtk_widget_realize(window);
    // Where it was asked to be: the position is the user's, not the window manager's choice.
    GdkGeometry hints{};
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_USER_POS);
    std::printf("{\"event\":\"created\",\"window\":%lu}\n", xidOf(window));
    std::fflush(stdout);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(css);
    return 0;
}
