#include "platform/x11/x11_screens.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/diagnostics.h"

namespace ch::platform::x11 {
namespace {

Rect toGlobal(const X11Connection& c, const Rect& root) {
    Point p = c.toGlobal(root.x, root.y);
    return {p.x, p.y, root.width, root.height};
}

Rect intersect(const Rect& a, const Rect& b) {
    double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return a;  // a work area elsewhere says nothing about this one
    return {x0, y0, x1 - x0, y1 - y0};
}

// The panel: a small undecorated utility window that stays above, on every workspace, and
// never takes the keyboard focus from the application being controlled.
class GtkPanel final : public Panel {
  public:
    GtkPanel(X11Connection* connection, const std::string& label, const std::string& buttonTitle,
             std::function<void()> onStop)
        : connection_(connection), onStop_(std::move(onStop)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);
        GtkWindow* w = GTK_WINDOW(window_);
        gtk_window_set_title(w, label.c_str());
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
        GtkWidget* text = gtk_label_new(label.c_str());
        GtkWidget* button = gtk_button_new_with_label(buttonTitle.c_str());
        gtk_widget_set_can_focus(button, FALSE);
        gtk_box_pack_start(GTK_BOX(row), text, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window_), row);
        g_signal_connect(button, "clicked", G_CALLBACK(&GtkPanel::clicked), this);
        // Closing it from a window manager's menu hides it like Stop would not: keep it.
        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        gtk_widget_show_all(row);
    }

    ~GtkPanel() override {
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    Size size() override {
        if (!usable()) return {};
        GtkRequisition natural{};
        gtk_widget_get_preferred_size(window_, nullptr, &natural);
        return {double(natural.width), double(natural.height)};
    }

    // NOTE: once the server is gone GTK must not be asked to talk to it: its X calls would
    // fail underneath it and leave it working on values it never got.
    bool usable() const { return connection_ && connection_->alive(); }

    void setTopLeft(Point topLeft) override {
        if (!usable()) return;
        Point root = connection_ ? connection_->toRoot(topLeft) : topLeft;
        gtk_window_move(GTK_WINDOW(window_), int(root.x), int(root.y));
    }

    void orderFront() override {
        if (!usable()) return;
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    }

    void orderOut() override {
        if (usable()) gtk_widget_hide(window_);
    }

  private:
    static void clicked(GtkButton*, gpointer self) {
        auto* panel = static_cast<GtkPanel*>(self);
        if (panel->onStop_) panel->onStop_();
    }

    X11Connection* connection_;
    std::function<void()> onStop_;
    GtkWidget* window_ = nullptr;
};

}  // namespace

namespace {

// GTK on the display, once; false when it cannot open it.
bool gtkReady() {
    static int state = -1;
    if (state < 0) {
        int argc = 0;
        char** argv = nullptr;
        // gtk_init_check returns false instead of aborting when the display cannot be used.
        state = gtk_init_check(&argc, &argv) ? 1 : 0;
        GdkDisplay* display = state ? gdk_display_get_default() : nullptr;
        if (display && GDK_IS_X11_DISPLAY(display)) {
            X11Connection::guardForeignDisplay(GDK_DISPLAY_XDISPLAY(display));
        }
        if (!state) diag("GTK could not open the display: no panel");
    }
    return state == 1;
}

}  // namespace

X11Screens::X11Screens(X11Connection* connection) : connection_(connection) {
    monitors();  // sets the global origin before anything reports coordinates
}

X11Screens::~X11Screens() = default;

std::vector<X11Screens::Monitor> X11Screens::monitors() {
    std::vector<Monitor> result;
    if (!connection_ || !connection_->alive()) return result;
    Display* dpy = connection_->display();
    if (connection_->extensions().randr) {
        ErrorTrap trap(*connection_);
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(dpy, connection_->root(), True, &count);
        for (int i = 0; i < count; ++i) {
            result.push_back({{double(info[i].x), double(info[i].y), double(info[i].width),
                               double(info[i].height)},
                              info[i].primary != 0});
        }
        if (info) XRRFreeMonitors(info);
    }
    if (result.empty()) {
        // No RandR: the whole root window is the one display.
        result.push_back({{0, 0, double(DisplayWidth(dpy, connection_->screen())),
                           double(DisplayHeight(dpy, connection_->screen()))},
                          true});
    }
    // The main display is the primary monitor; without one, the first.
    const Monitor* main = &result.front();
    for (const auto& m : result) {
        if (m.primary) {
            main = &m;
            break;
        }
    }
    connection_->setGlobalOrigin({main->rootFrame.x, main->rootFrame.y});
    return result;
}

std::vector<Screen> X11Screens::screens() {
    return screensOf(monitors());
}

std::vector<Screen> X11Screens::screensOf(const std::vector<Monitor>& list) {
    std::vector<Screen> result;
    if (list.empty()) return result;
    // _NET_WORKAREA holds one rectangle per workspace; the current one applies.
    std::optional<Rect> workArea;
    if (auto area = readCardinals(*connection_, connection_->root(), "_NET_WORKAREA")) {
        size_t desktop = 0;
        if (auto current = readCardinals(*connection_, connection_->root(), "_NET_CURRENT_DESKTOP");
            current && !current->empty()) {
            desktop = (*current)[0];
        }
        if (area->size() >= 4 * (desktop + 1)) {
            const auto& a = *area;
            workArea = Rect{double(long(a[4 * desktop])), double(long(a[4 * desktop + 1])),
                            double(a[4 * desktop + 2]), double(a[4 * desktop + 3])};
        }
    }
    for (const auto& m : list) {
        Rect visible = workArea ? intersect(m.rootFrame, *workArea) : m.rootFrame;
        result.push_back({toGlobal(*connection_, m.rootFrame), toGlobal(*connection_, visible)});
    }
    return result;
}

std::optional<Screen> X11Screens::mainScreen() {
    // One read of the monitors serves both the primary flag and the screens.
    auto list = monitors();
    auto all = screensOf(list);
    for (size_t i = 0; i < list.size() && i < all.size(); ++i) {
        if (list[i].primary) return all[i];
    }
    return std::nullopt;
}

std::unique_ptr<Panel> X11Screens::createPanel(const std::string& label,
                                               const std::string& buttonTitle,
                                               std::function<void()> onStop) {
    if (!connection_ || !connection_->alive() || !gtkReady()) {
        diag("the panel cannot be made without a display");
        return nullptr;
    }
    return std::make_unique<GtkPanel>(connection_, label, buttonTitle, std::move(onStop));
}

}  // namespace ch::platform::x11
