#include "platform/x11/x11_windows.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ch::platform::x11 {
namespace {

WindowType typeFromAtoms(X11Connection& c, const std::vector<Atom>& atoms, bool managed) {
    static const std::pair<const char*, WindowType> kTypes[] = {
        {"_NET_WM_WINDOW_TYPE_NORMAL", WindowType::normal},
        {"_NET_WM_WINDOW_TYPE_DIALOG", WindowType::dialog},
        {"_NET_WM_WINDOW_TYPE_UTILITY", WindowType::utility},
        {"_NET_WM_WINDOW_TYPE_TOOLBAR", WindowType::toolbar},
        {"_NET_WM_WINDOW_TYPE_MENU", WindowType::menu},
        {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", WindowType::menu},
        {"_NET_WM_WINDOW_TYPE_POPUP_MENU", WindowType::menu},
        {"_NET_WM_WINDOW_TYPE_COMBO", WindowType::menu},
        {"_NET_WM_WINDOW_TYPE_SPLASH", WindowType::splash},
        {"_NET_WM_WINDOW_TYPE_DOCK", WindowType::dock},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", WindowType::desktop},
        {"_NET_WM_WINDOW_TYPE_TOOLTIP", WindowType::tooltip},
        {"_NET_WM_WINDOW_TYPE_NOTIFICATION", WindowType::notification},
        {"_NET_WM_WINDOW_TYPE_DND", WindowType::popup},
    };
    // The first type the window lists that we know wins, as EWMH asks.
    for (Atom a : atoms) {
        for (const auto& [name, type] : kTypes) {
            if (c.atom(name) == a) return type;
        }
    }
    return managed ? WindowType::normal : WindowType::popup;
}

// The client window inside a frame: the frame itself or the descendant that carries
// WM_STATE, as ICCCM window managers mark them.
Window findClient(X11Connection& c, Window frame, const std::unordered_set<Window>& clients,
                  int depth = 0) {
    if (clients.count(frame)) return frame;
    if (depth > 3) return None;
    Window rootReturn = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(c.display(), frame, &rootReturn, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        found = findClient(c, children[i], clients, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

int TopLevel::layer() const {
    switch (type) {
        case WindowType::normal:
        case WindowType::dialog:
            return overrideRedirect ? 101 : 0;
        case WindowType::desktop:
            return -1;
        case WindowType::utility:
        case WindowType::toolbar:
            return 3;
        case WindowType::splash:
            return 5;
        case WindowType::dock:
            return 20;
        case WindowType::menu:
        case WindowType::popup:
            return 101;
        case WindowType::tooltip:
            return 102;
        case WindowType::notification:
            return 103;
    }
    return 101;
}

bool TopLevel::taskbarVisible() const {
    if (client == None || skipTaskbar) return false;
    if (type == WindowType::normal) return true;
    return type == WindowType::dialog && transientFor == None;
}

std::vector<TopLevel> listTopLevels(X11Connection& c) {
    std::vector<TopLevel> result;
    if (!c.alive()) return result;
    Display* dpy = c.display();
    ErrorTrap trap(c);

    std::unordered_set<Window> clients;
    if (auto list = readWindows(c, c.root(), "_NET_CLIENT_LIST")) {
        clients.insert(list->begin(), list->end());
    }

    Window rootReturn = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, c.root(), &rootReturn, &parent, &children, &count)) return result;
    std::vector<Window> stack(children, children + count);
    if (children) XFree(children);

    // XQueryTree lists bottom to top; the helper's order is front to back.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, *it, &attrs)) continue;  // vanished meanwhile
        if (attrs.c_class == InputOnly) continue;
        TopLevel w;
        w.frame = *it;
        w.viewable = attrs.map_state == IsViewable;
        w.overrideRedirect = attrs.override_redirect;
        Point origin = c.toGlobal(attrs.x, attrs.y);
        w.bounds = {origin.x, origin.y, double(attrs.width + 2 * attrs.border_width),
                    double(attrs.height + 2 * attrs.border_width)};
        w.client = clients.empty() ? None : findClient(c, *it, clients);
        // Unmanaged, unmapped windows are the many hidden helpers every toolkit keeps.
        if (w.client == None && !w.viewable) continue;
        Window props = w.client != None ? w.client : w.frame;
        if (auto pid = readCardinals(c, props, "_NET_WM_PID"); pid && !pid->empty()) {
            w.pid = static_cast<int>((*pid)[0]);
        }
        w.type = typeFromAtoms(
            c, readAtoms(c, props, "_NET_WM_WINDOW_TYPE").value_or(std::vector<Atom>{}),
            w.client != None);
        if (auto state = readAtoms(c, props, "_NET_WM_STATE")) {
            for (Atom a : *state) {
                if (a == c.atom("_NET_WM_STATE_HIDDEN")) w.hidden = true;
                if (a == c.atom("_NET_WM_STATE_SKIP_TASKBAR")) w.skipTaskbar = true;
            }
        }
        Window transient = None;
        if (XGetTransientForHint(dpy, props, &transient) && transient != c.root()) {
            w.transientFor = transient;
        }
        XClassHint hint{};
        if (XGetClassHint(dpy, props, &hint)) {
            if (hint.res_name) w.wmInstance = hint.res_name;
            if (hint.res_class) w.wmClass = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        w.gtkApplicationId = readString(c, props, "_GTK_APPLICATION_ID");
        result.push_back(std::move(w));
    }
    return result;
}

Window activeWindow(X11Connection& c) {
    auto active = readWindows(c, c.root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty()) return None;
    return (*active)[0];
}

}  // namespace ch::platform::x11
