#include "platform/x11/panel_process.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_io.h"
#include "platform/x11/x11_owners.h"
#include "platform/x11/x11_stop_listener.h"

namespace ch::platform::x11 {
namespace {

GtkWidget* window = nullptr;
GtkWidget* stopButton = nullptr;
std::string pending;

// What the last commands asked for, and the poll that answers "ok" once the window is so.
bool wantShown = false;
bool placed = false;
int wantX = 0, wantY = 0;
guint settleTimer = 0;
int settlePolls = 0;
constexpr guint kSettlePollMs = 5;
// A window manager that never maps the panel, or puts it elsewhere, must not hold up the
// helper for longer than this.
constexpr int kSettleMaxPolls = 200;

// The stop shortcut: Super+Shift+Escape, grabbed on the root window while the panel shows.
struct Shortcut {
    KeyCode key = 0;
    unsigned modifiers = 0;
    std::vector<unsigned> lockCombinations;  // the lock modifiers that may be on as well
    bool grabbed = false;
    bool reported = false;  // one stop per showing, however long the keys are held
} shortcut;

void reply(std::string_view line) {
    std::string text(line);
    text += '\n';
    // The helper is gone when this fails; end of input will end this process too.
    posix::writeAll(1, text);
}

// One stop per showing, whichever way it came (the button's click, the shortcut's grab, the
// user's raw input), however often: a press seen raw is also the button's click.
void reportStop() {
    if (shortcut.reported) return;
    shortcut.reported = true;
    reply("stop");
}

StopListener listener(reportStop);

Display* xDisplay() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// The modifier bit that carries `keysym` in the current modifier mapping; 0 when none does.
unsigned modifierOf(Display* dpy, KeySym keysym) {
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    if (code == 0) return 0;
    const ModifierMapOwner map(XGetModifierMapping(dpy));
    if (!map) return 0;
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[mod * map->max_keypermod + i] == code) {
                mask = 1u << mod;
                break;
            }
        }
    }
    return mask;
}

void grabShortcut() {
    if (shortcut.grabbed) return;
    Display* dpy = xDisplay();
    shortcut.key = XKeysymToKeycode(dpy, XK_Escape);
    unsigned super = modifierOf(dpy, XK_Super_L);
    if (super == 0) super = Mod4Mask;
    shortcut.modifiers = super | ShiftMask;
    // Caps Lock, Num Lock and Scroll Lock change nothing about the shortcut: every
    // combination of them is grabbed too.
    std::vector<unsigned> locks = {LockMask};
    for (KeySym lock : {XK_Num_Lock, XK_Scroll_Lock}) {
        unsigned mask = modifierOf(dpy, lock);
        if (mask != 0 && (mask & shortcut.modifiers) == 0) locks.push_back(mask);
    }
    shortcut.lockCombinations.clear();
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
        unsigned combination = 0;
        for (size_t i = 0; i < locks.size(); ++i) {
            if (subset & (1u << i)) combination |= locks[i];
        }
        shortcut.lockCombinations.push_back(combination);
    }
    if (shortcut.key == 0) return;
    GdkDisplay* display = gdk_display_get_default();
    // Another client may hold one of the combinations already; the others still work.
    gdk_x11_display_error_trap_push(display);
    for (unsigned locked : shortcut.lockCombinations) {
        XGrabKey(dpy, shortcut.key, shortcut.modifiers | locked, DefaultRootWindow(dpy), False,
                 GrabModeAsync, GrabModeAsync);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    shortcut.grabbed = true;
}

void ungrabShortcut() {
    if (!shortcut.grabbed) return;
    Display* dpy = xDisplay();
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    for (unsigned locked : shortcut.lockCombinations) {
        XUngrabKey(dpy, shortcut.key, shortcut.modifiers | locked, DefaultRootWindow(dpy));
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    shortcut.grabbed = false;
}

GdkFilterReturn onRootEvent(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress || !shortcut.grabbed) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.window != DefaultRootWindow(key.display) || key.keycode != shortcut.key) {
        return GDK_FILTER_CONTINUE;
    }
    unsigned withoutLocks = key.state;
    for (unsigned locked : shortcut.lockCombinations) withoutLocks &= ~locked;
    if ((withoutLocks & 0xFF) != shortcut.modifiers) return GDK_FILTER_CONTINUE;
    reportStop();
    return GDK_FILTER_REMOVE;
}

// Whether the window is as the commands asked: viewable (mapped, and so is the window
// manager's frame around it) at the asked place, or not viewable.
bool settled() {
    Display* dpy = xDisplay();
    Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    bool known = XGetWindowAttributes(dpy, xid, &attributes) != 0;
    int x = 0, y = 0;
    Window child = 0;
    bool translated =
        known && XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!known) return false;
    bool viewable = attributes.map_state == IsViewable;
    if (!wantShown) return !viewable;
    if (!viewable || (placed && !(translated && x == wantX && y == wantY))) return false;
    // Shown where asked: from now on a press at the Stop button's place is a Stop whatever
    // covers it, and the panel is put back on top (and is there before the answer).
    int bx = 0, by = 0;
    gtk_widget_translate_coordinates(stopButton, window, 0, 0, &bx, &by);
    listener.shown(xid, x + bx, y + by, gtk_widget_get_allocated_width(stopButton),
                   gtk_widget_get_allocated_height(stopButton));
    bool onTop = listener.keepOnTop();
    listener.dispatch();
    return onTop;
}

gboolean onSettlePoll(gpointer) {
    if (!settled() && ++settlePolls < kSettleMaxPolls) return G_SOURCE_CONTINUE;
    settleTimer = 0;
    reply("ok");
    return G_SOURCE_REMOVE;
}

// Answers "ok" once the server shows the window as asked, so that the helper answers its
// request only when the panel is really on screen (or really gone): input the controller
// sends after that sees the panel where it is.
void answerWhenSettled() {
    gdk_display_flush(gdk_display_get_default());
    if (settleTimer != 0) g_source_remove(settleTimer);
    settlePolls = 0;
    if (settled()) {
        settleTimer = 0;
        reply("ok");
        return;
    }
    settleTimer = g_timeout_add(kSettlePollMs, onSettlePoll, nullptr);
}

void obey(std::string_view line) {
    GtkWindow* w = GTK_WINDOW(window);
    int x = 0, y = 0;
    if (std::sscanf(std::string(line).c_str(), "move %d %d", &x, &y) == 2) {
        gtk_window_move(w, x, y);
        placed = true;
        wantX = x;
        wantY = y;
    } else if (line == "show") {
        // Shown and raised, never presented: presenting asks the window manager to activate
        // it, or without one sets the input focus on it.
        gtk_widget_show(window);
        gdk_window_raise(gtk_widget_get_window(window));
        wantShown = true;
        shortcut.reported = false;
        grabShortcut();
    } else if (line == "hide") {
        ungrabShortcut();
        listener.hidden();
        gtk_widget_hide(window);
        wantShown = false;
    } else {
        return;  // not a command of this program: no answer, the helper will give up on it
    }
    answerWhenSettled();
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
    reportStop();
}

gboolean onListenerInput(gint, GIOCondition condition, gpointer) {
    listener.dispatch();
    // A listener whose connection broke leaves the button and the shortcut.
    return (condition & (G_IO_HUP | G_IO_ERR)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// A small undecorated window that stays above everything, on every workspace, and never
// takes the keyboard focus from the application being controlled. The hints are kept for
// tools that read them; override-redirect (below) is what makes them hold.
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
    stopButton = button;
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
    gtk_widget_realize(window);
    // Unmanaged: no window manager stacks it under a fullscreen or keep-above window, makes
    // it the active window, gives it the focus or places it elsewhere; it keeps itself on top
    // (StopListener) and takes no focus of its own.
    gdk_window_set_override_redirect(gtk_widget_get_window(window), TRUE);
    gdk_window_add_filter(nullptr, onRootEvent, nullptr);
    if (listener.open()) {
        g_unix_fd_add(listener.fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onListenerInput,
                      nullptr);
    }
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(window, nullptr, &natural);
    reply("ready " + std::to_string(natural.width) + " " + std::to_string(natural.height));
    g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();
    return 0;
}

}  // namespace ch::platform::x11
