#include "platform/x11/x11_windows.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/x11/x11_owner.h"
#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {
namespace {

const std::pair<const char*, WindowType> kTypes[] = {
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
WindowType typeFromAtoms(X11Connection& c, const std::vector<Atom>& atoms, bool managed) {
    // The first type the window lists that we know wins, as EWMH asks.
    for (Atom a : atoms) {
        for (const auto& [name, type] : kTypes) {
            if (c.atom(name) == a) return type;
        }
    }
    return managed ? WindowType::normal : WindowType::popup;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* xc, Window w, Atom property, Atom type) {
    return xcb_get_property(xc, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(property),
                            static_cast<xcb_atom_t>(type), 0, 1 << 20);
}

XcbOwned<xcb_get_property_reply_t> takeProperty(xcb_connection_t* xc,
                                                xcb_get_property_cookie_t cookie) {
    return takeReply<xcb_get_property_reply_t>(xc, cookie, xcb_get_property_reply);
}

// The 32-bit values of a property of that type, as readCardinals and its kin read them.
std::vector<uint32_t> values32(const xcb_get_property_reply_t* reply, Atom type) {
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return {data, data + xcb_get_property_value_length(reply) / 4};
}

std::optional<std::string> text8(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8 || reply->type == XCB_NONE) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<size_t>(xcb_get_property_value_length(reply)));
}

// The process of the client that made the window, asked of the X-Resource extension; the
// server looks the client up from any of its resource ids.
xcb_res_query_client_ids_cookie_t askMaker(xcb_connection_t* xc, Window w) {
    xcb_res_client_id_spec_t spec{static_cast<uint32_t>(w),
                                  XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(xc, 1, &spec);
}

std::optional<int> takeMaker(xcb_connection_t* xc, xcb_res_query_client_ids_cookie_t cookie) {
    const auto reply =
        takeReply<xcb_res_query_client_ids_reply_t>(xc, cookie, xcb_res_query_client_ids_reply);
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
            return static_cast<int>(*xcb_res_client_id_value_value(it.data));
        }
    }
    return std::nullopt;  // a remote client: the server does not know its process
}

}  // namespace

WindowLayer TopLevel::layer() const {
    switch (type) {
        case WindowType::normal:
        case WindowType::dialog:
            return overrideRedirect ? WindowLayer::popUp : WindowLayer::ordinary;
        case WindowType::desktop:
            return WindowLayer::desktop;
        case WindowType::utility:
        case WindowType::toolbar:
        case WindowType::splash:
            return WindowLayer::floating;
        case WindowType::dock:
            return WindowLayer::dock;
        case WindowType::menu:
        case WindowType::popup:
            return WindowLayer::popUp;
        case WindowType::tooltip:
        case WindowType::notification:
            return WindowLayer::overlay;
    }
    return WindowLayer::popUp;
}

bool TopLevel::taskbarVisible() const {
    if (client == None || skipTaskbar) return false;
    if (type == WindowType::normal) return true;
    return type == WindowType::dialog && transientFor == None;
}

namespace {

// The atoms the listings read, interned before their batches so that no lookup waits in the
// middle of one.
struct ListingAtoms {
    Atom clientList, wmCheck, activeWindow, pid, type, state, hidden, skipTaskbar, appId, utf8;
    explicit ListingAtoms(X11Connection& c)
        : clientList(c.atom("_NET_CLIENT_LIST")),
          wmCheck(c.atom("_NET_SUPPORTING_WM_CHECK")),
          activeWindow(c.atom("_NET_ACTIVE_WINDOW")),
          pid(c.atom("_NET_WM_PID")),
          type(c.atom("_NET_WM_WINDOW_TYPE")),
          state(c.atom("_NET_WM_STATE")),
          hidden(c.atom("_NET_WM_STATE_HIDDEN")),
          skipTaskbar(c.atom("_NET_WM_STATE_SKIP_TASKBAR")),
          appId(c.atom("_GTK_APPLICATION_ID")),
          utf8(c.atom("UTF8_STRING")) {
        for (const auto& known : kTypes) c.atom(known.first);
    }
};

// The requests that describe one window (its owner, type, state and names), sent together
// with those of every other window and read afterwards.
class Description {
  public:
    Description(X11Connection& c, xcb_connection_t* xc, const ListingAtoms& atoms, Window props)
        : pid_(askProperty(xc, props, atoms.pid, XA_CARDINAL)),
          type_(askProperty(xc, props, atoms.type, XA_ATOM)),
          state_(askProperty(xc, props, atoms.state, XA_ATOM)),
          transient_(askProperty(xc, props, XA_WM_TRANSIENT_FOR, XA_WINDOW)),
          wmClass_(askProperty(xc, props, XA_WM_CLASS, XA_STRING)),
          appId_(askProperty(xc, props, atoms.appId, AnyPropertyType)) {
        if (c.extensions().clientIds) maker_ = askMaker(xc, props);
    }

    // Fills in `w` from the replies; `w.client` must be set already.
    void take(X11Connection& c, xcb_connection_t* xc, const ListingAtoms& atoms, TopLevel& w) {
        if (auto pid = values32(takeProperty(xc, pid_).get(), XA_CARDINAL); !pid.empty()) {
            w.claimedPid = static_cast<int>(pid[0]);
        }
        const std::optional<int> maker = maker_ ? takeMaker(xc, *maker_) : std::nullopt;
        w.pid = windowOwner(w.claimedPid, maker, c.extensions().clientIds);
        w.ownerDisputed = w.claimedPid > 0 && w.pid == 0;
        std::vector<Atom> types;
        for (uint32_t a : values32(takeProperty(xc, type_).get(), XA_ATOM)) types.push_back(a);
        w.type = typeFromAtoms(c, types, w.client != None);
        for (uint32_t a : values32(takeProperty(xc, state_).get(), XA_ATOM)) {
            if (a == atoms.hidden) w.hidden = true;
            if (a == atoms.skipTaskbar) w.skipTaskbar = true;
        }
        if (auto t = values32(takeProperty(xc, transient_).get(), XA_WINDOW);
            !t.empty() && t[0] != c.root()) {
            w.transientFor = t[0];
        }
        if (auto text = text8(takeProperty(xc, wmClass_).get())) {
            // Instance and class, each ended by a NUL.
            const size_t cut = text->find('\0');
            w.wmInstance = text->substr(0, cut);
            if (cut != std::string::npos) {
                const size_t end = text->find('\0', cut + 1);
                w.wmClass = text->substr(cut + 1, end == std::string::npos ? end : end - cut - 1);
            }
        }
        const auto appId = takeProperty(xc, appId_);
        if (appId && (appId->type == atoms.utf8 || appId->type == XA_STRING)) {
            w.gtkApplicationId = text8(appId.get());
        }
    }

  private:
    xcb_get_property_cookie_t pid_, type_, state_, transient_, wmClass_, appId_;
    std::optional<xcb_res_query_client_ids_cookie_t> maker_;
};

// The frame of each client: its ancestor among the root's children. Window managers nest
// clients at most a few levels deep; the first level's requests go out when this is made, so
// that they travel with whatever the caller sends next, and each further level is one more
// batch.
class FrameFinder {
  public:
    FrameFinder(X11Connection& c, xcb_connection_t* xc, const std::vector<Window>& stack,
                const std::vector<Window>& clients)
        : c_(c), xc_(xc), topSet_(stack.begin(), stack.end()) {
        for (Window client : clients) {
            if (topSet_.count(client)) {
                clientOfFrame_.emplace(client, client);
            } else {
                climbing_.emplace_back(client, client);
            }
        }
        ask();
    }

    // Each frame's client; the first client listed under a frame wins.
    std::unordered_map<Window, Window> finish() {
        for (int depth = 0; !climbing_.empty(); ++depth) {
            std::vector<std::pair<Window, Window>> next;
            for (size_t i = 0; i < climbing_.size(); ++i) {
                const auto reply =
                    takeReply<xcb_query_tree_reply_t>(xc_, cookies_[i], xcb_query_tree_reply);
                if (!reply || reply->parent == XCB_NONE) continue;
                const Window parent = reply->parent;
                if (topSet_.count(parent)) {
                    clientOfFrame_.emplace(parent, climbing_[i].first);
                } else if (parent != c_.root() && depth < 3) {
                    next.emplace_back(climbing_[i].first, parent);
                }
            }
            climbing_ = std::move(next);
            ask();
        }
        return std::move(clientOfFrame_);
    }

  private:
    void ask() {
        cookies_.clear();
        for (const auto& [client, at] : climbing_) {
            cookies_.push_back(xcb_query_tree(xc_, static_cast<xcb_window_t>(at)));
        }
    }

    X11Connection& c_;
    xcb_connection_t* xc_;
    const std::unordered_set<Window> topSet_;
    std::unordered_map<Window, Window> clientOfFrame_;
    std::vector<std::pair<Window, Window>> climbing_;  // (client, window reached so far)
    std::vector<xcb_query_tree_cookie_t> cookies_;
};

// Stage 1 of both listings: the root's children front to back, the window manager's client
// list and, when asked for, its active window.
struct RootState {
    std::vector<Window> stack;  // front to back
    std::vector<Window> clients;
    Window active = None;
    // A window manager runs: its check window (EWMH) is one of the root's children, or it
    // keeps a client list without one.
    bool managed = false;
};

// Without a window manager nobody keeps a client list or an active window: the clients are
// the mapped top-level windows that are not override-redirect (those are pop-ups of their
// own), and the active one is the top-level window that holds the X input focus.
void findUnmanagedClients(X11Connection& c, xcb_connection_t* xc, RootState& state,
                          bool withActive) {
    std::optional<xcb_get_input_focus_cookie_t> focusCookie;
    if (withActive) focusCookie = xcb_get_input_focus(xc);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (Window w : state.stack) {
        cookies.push_back(xcb_get_window_attributes(xc, static_cast<xcb_window_t>(w)));
    }
    state.clients.clear();
    for (size_t i = 0; i < state.stack.size(); ++i) {
        const auto a = takeReply<xcb_get_window_attributes_reply_t>(
            xc, cookies[i], xcb_get_window_attributes_reply);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect &&
            a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            state.clients.push_back(state.stack[i]);
        }
    }
    state.active = None;
    if (!focusCookie) return;
    const auto focus =
        takeReply<xcb_get_input_focus_reply_t>(xc, *focusCookie, xcb_get_input_focus_reply);
    // PointerRoot and None: the keyboard goes to no application's window in particular.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return;
    Window at = focus->focus;
    for (int depth = 0; depth < 16 && at != None; ++depth) {
        if (std::find(state.stack.begin(), state.stack.end(), at) != state.stack.end()) {
            state.active = at;
            return;
        }
        const auto tree = takeReply<xcb_query_tree_reply_t>(
            xc, xcb_query_tree(xc, static_cast<xcb_window_t>(at)), xcb_query_tree_reply);
        if (!tree || tree->parent == c.root()) {
            state.active = tree ? at : None;
            return;
        }
        at = tree->parent;
    }
}

std::optional<RootState> readRoot(X11Connection& c, xcb_connection_t* xc, const ListingAtoms& atoms,
                                  bool withActive) {
    const auto treeCookie = xcb_query_tree(xc, static_cast<xcb_window_t>(c.root()));
    const auto clientsCookie = askProperty(xc, c.root(), atoms.clientList, XA_WINDOW);
    const auto checkCookie = askProperty(xc, c.root(), atoms.wmCheck, XA_WINDOW);
    std::optional<xcb_get_property_cookie_t> activeCookie;
    if (withActive) activeCookie = askProperty(xc, c.root(), atoms.activeWindow, XA_WINDOW);
    const auto tree = takeReply<xcb_query_tree_reply_t>(xc, treeCookie, xcb_query_tree_reply);
    const auto clients = takeProperty(xc, clientsCookie);
    const auto check = takeProperty(xc, checkCookie);
    const auto active = activeCookie ? takeProperty(xc, *activeCookie) : nullptr;
    if (!tree) return std::nullopt;
    RootState state;
    const auto* children = xcb_query_tree_children(tree.get());
    // XQueryTree lists bottom to top; the helper's order is front to back.
    state.stack.assign(children, children + xcb_query_tree_children_length(tree.get()));
    std::reverse(state.stack.begin(), state.stack.end());
    for (uint32_t w : values32(clients.get(), XA_WINDOW)) state.clients.push_back(w);
    if (auto a = values32(active.get(), XA_WINDOW); !a.empty()) state.active = a[0];
    // A window manager that died leaves its check window's id behind, not the window.
    const auto checkWindow = values32(check.get(), XA_WINDOW);
    state.managed = checkWindow.empty() ? !state.clients.empty()
                                        : std::find(state.stack.begin(), state.stack.end(),
                                                    checkWindow[0]) != state.stack.end();
    if (!state.managed) findUnmanagedClients(c, xc, state, withActive);
    return state;
}

}  // namespace

// NOTE: Xlib waits for each reply before the next request, and a desktop has dozens of
// top-level windows (most of them the window manager's hidden helpers), each needing several
// requests. XCB on the same connection sends each stage's requests for all windows at once and
// then collects the replies, so the whole listing costs a handful of round trips.
std::vector<TopLevel> listTopLevels(X11Connection& c) {
    std::vector<TopLevel> result;
    if (!c.alive()) return result;
    xcb_connection_t* xc = XGetXCBConnection(c.display());
    if (!xc || xcb_connection_has_error(xc)) return result;
    const ListingAtoms atoms(c);
    auto root = readRoot(c, xc, atoms, /*withActive=*/false);
    if (!root) return result;
    const std::vector<Window>& stack = root->stack;

    // Stage 2: every child's attributes and geometry; every client's frame.
    std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (Window w : stack) {
        attrCookies.push_back(xcb_get_window_attributes(xc, static_cast<xcb_window_t>(w)));
        geometryCookies.push_back(xcb_get_geometry(xc, static_cast<xcb_window_t>(w)));
    }
    FrameFinder frames(c, xc, stack, root->clients);
    std::vector<XcbOwned<xcb_get_window_attributes_reply_t>> attrs;
    std::vector<XcbOwned<xcb_get_geometry_reply_t>> geometry;
    for (size_t i = 0; i < stack.size(); ++i) {
        attrs.push_back(takeReply<xcb_get_window_attributes_reply_t>(
            xc, attrCookies[i], xcb_get_window_attributes_reply));
        geometry.push_back(
            takeReply<xcb_get_geometry_reply_t>(xc, geometryCookies[i], xcb_get_geometry_reply));
    }
    const auto clientOfFrame = frames.finish();

    // Stage 3: the description of every window worth reporting.
    std::vector<std::pair<TopLevel, Description>> pending;
    for (size_t i = 0; i < stack.size(); ++i) {
        const auto& a = attrs[i];
        const auto& g = geometry[i];
        if (!a || !g) continue;  // vanished meanwhile
        if (a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        TopLevel w;
        w.frame = stack[i];
        w.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        const Point origin = c.toGlobal(g->x, g->y);
        w.bounds = {origin.x, origin.y, double(g->width + 2 * g->border_width),
                    double(g->height + 2 * g->border_width)};
        if (auto it = clientOfFrame.find(w.frame); it != clientOfFrame.end()) w.client = it->second;
        // i3, fluxbox and icewm make their frames override-redirect: the flag of a frame is the
        // window manager's choice, and a managed client is never a pop-up of its own.
        w.overrideRedirect = a->override_redirect != 0 && w.client == None;
        // Unmanaged, unmapped windows are the many hidden helpers every toolkit keeps.
        if (w.client == None && !w.viewable) continue;
        const Window props = w.client != None ? w.client : w.frame;
        pending.emplace_back(std::move(w), Description(c, xc, atoms, props));
    }
    for (auto& [w, description] : pending) {
        description.take(c, xc, atoms, w);
        result.push_back(std::move(w));
    }
    return result;
}

ClientList listClients(X11Connection& c) {
    ClientList result;
    if (!c.alive()) return result;
    xcb_connection_t* xc = XGetXCBConnection(c.display());
    if (!xc || xcb_connection_has_error(xc)) return result;
    const ListingAtoms atoms(c);
    auto root = readRoot(c, xc, atoms, /*withActive=*/true);
    if (!root) return result;
    result.active = root->active;
    result.windowManager = root->managed;

    // Stage 2: every client's description and frame, in one batch when frames are children
    // of the root.
    std::unordered_map<Window, Description> descriptions;
    for (Window client : root->clients) {
        descriptions.try_emplace(client, c, xc, atoms, client);
    }
    const auto clientOfFrame = FrameFinder(c, xc, root->stack, root->clients).finish();
    // In the stacking order of their frames, as listTopLevels gives them; a client whose
    // frame was not found is not listed there either.
    for (Window frame : root->stack) {
        auto client = clientOfFrame.find(frame);
        if (client == clientOfFrame.end()) continue;
        auto it = descriptions.find(client->second);
        if (it == descriptions.end()) continue;
        TopLevel w;
        w.frame = frame;
        w.client = client->second;
        it->second.take(c, xc, atoms, w);
        descriptions.erase(it);
        result.windows.push_back(std::move(w));
    }
    // The replies of the rest are read too, so that none stays queued on the connection.
    for (auto& [client, description] : descriptions) {
        TopLevel unlisted;
        unlisted.client = client;
        description.take(c, xc, atoms, unlisted);
    }
    return result;
}

namespace {

// The root's child that takes pointer events at a root point: the server's own answer
// (XTranslateCoordinates picks the topmost mapped child whose input shape holds the point,
// InputOnly windows included, as event delivery does). None over the bare root.
Window rootChildAt(xcb_connection_t* xc, Window root, int rootX, int rootY) {
    const auto cookie = xcb_translate_coordinates(
        xc, static_cast<xcb_window_t>(root), static_cast<xcb_window_t>(root),
        static_cast<int16_t>(rootX), static_cast<int16_t>(rootY));
    const auto reply =
        takeReply<xcb_translate_coordinates_reply_t>(xc, cookie, xcb_translate_coordinates_reply);
    return reply ? reply->child : None;
}

// Whether a top-level window goes with the pointer while `draggingPid` holds a button: a drag
// icon (of anyone), or an override-redirect window of the dragging application. A drop falls
// through such windows onto the window beneath.
bool followsPointer(X11Connection& c, xcb_connection_t* xc, Window w, int draggingPid) {
    const auto attrCookie = xcb_get_window_attributes(xc, static_cast<xcb_window_t>(w));
    const auto typeCookie = askProperty(xc, w, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    std::optional<xcb_res_query_client_ids_cookie_t> makerCookie;
    if (c.extensions().clientIds) makerCookie = askMaker(xc, w);
    const auto attrs = takeReply<xcb_get_window_attributes_reply_t>(
        xc, attrCookie, xcb_get_window_attributes_reply);
    const auto types = values32(takeProperty(xc, typeCookie).get(), XA_ATOM);
    const std::optional<int> maker = makerCookie ? takeMaker(xc, *makerCookie) : std::nullopt;
    if (!attrs) return false;
    const Atom dnd = c.atom("_NET_WM_WINDOW_TYPE_DND");
    if (std::find(types.begin(), types.end(), dnd) != types.end()) return true;
    return attrs->override_redirect && maker && *maker == draggingPid;
}

// Whether the point (relative to the window's inside corner) lies in the window's input
// region. Without the Shape extension every window takes input over its whole rectangle.
bool inputShapeHolds(Display* dpy, Window w, int x, int y, bool shapes) {
    if (!shapes) return true;
    int count = 0, ordering = 0;
    const XOwned<XRectangle> owned(XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering));
    const XRectangle* rects = owned.get();
    bool holds = false;
    for (int i = 0; i < count && !holds; ++i) {
        holds = x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                y < rects[i].y + rects[i].height;
    }
    return holds;
}

// The topmost root child at the point below `above` that does not follow the pointer, by the
// same rule as the server's: mapped, its rectangle and its input shape holding the point.
Window rootChildBeneath(X11Connection& c, xcb_connection_t* xc, Window above, int rootX, int rootY,
                        int draggingPid) {
    const auto tree = takeReply<xcb_query_tree_reply_t>(
        xc, xcb_query_tree(xc, static_cast<xcb_window_t>(c.root())), xcb_query_tree_reply);
    if (!tree) return None;
    const auto* children = xcb_query_tree_children(tree.get());
    std::vector<Window> below;  // top to bottom
    bool passed = false;
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        if (passed) below.push_back(children[i]);
        passed = passed || children[i] == above;
    }
    std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (Window w : below) {
        attrCookies.push_back(xcb_get_window_attributes(xc, static_cast<xcb_window_t>(w)));
        geometryCookies.push_back(xcb_get_geometry(xc, static_cast<xcb_window_t>(w)));
    }
    std::vector<std::pair<Window, Point>> candidates;  // with the point inside each
    for (size_t i = 0; i < below.size(); ++i) {
        const auto a = takeReply<xcb_get_window_attributes_reply_t>(
            xc, attrCookies[i], xcb_get_window_attributes_reply);
        const auto g =
            takeReply<xcb_get_geometry_reply_t>(xc, geometryCookies[i], xcb_get_geometry_reply);
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const int bw = g->border_width;
        const int x = rootX - g->x - bw, y = rootY - g->y - bw;
        if (x < -bw || y < -bw || x >= g->width + bw || y >= g->height + bw) continue;
        candidates.emplace_back(below[i], Point{double(x), double(y)});
    }
    int event = 0, error = 0;
    const bool shapes = XShapeQueryExtension(c.display(), &event, &error);
    for (const auto& [w, inside] : candidates) {
        if (!inputShapeHolds(c.display(), w, int(inside.x), int(inside.y), shapes)) continue;
        if (followsPointer(c, xc, w, draggingPid)) continue;
        return w;
    }
    return None;
}

}  // namespace

PointerOwner pointerOwnerAt(X11Connection& c, int rootX, int rootY, int draggingPid) {
    PointerOwner owner;
    if (!c.alive()) return owner;
    Display* dpy = c.display();
    xcb_connection_t* xc = XGetXCBConnection(dpy);
    if (!xc || xcb_connection_has_error(xc)) return owner;
    const Atom pidAtom = c.atom("_NET_WM_PID");
    Window top = rootChildAt(xc, c.root(), rootX, rootY);
    // While a button is held, what takes a drop is beneath the windows that go with the
    // pointer.
    if (draggingPid > 0 && top != None && followsPointer(c, xc, top, draggingPid)) {
        top = rootChildBeneath(c, xc, top, rootX, rootY, draggingPid);
    }
    if (top == None) return owner;  // the bare root: nobody's
    owner.window = true;
    // The path from that root child down to the deepest window there, the one the server
    // gives pointer events to. Window managers and toolkits nest a few levels.
    constexpr std::size_t kMaxDepth = 16;
    std::vector<Window> path{top};
    while (path.size() < kMaxDepth) {
        const auto cookie = xcb_translate_coordinates(
            xc, static_cast<xcb_window_t>(c.root()), static_cast<xcb_window_t>(path.back()),
            static_cast<int16_t>(rootX), static_cast<int16_t>(rootY));
        const auto reply = takeReply<xcb_translate_coordinates_reply_t>(
            xc, cookie, xcb_translate_coordinates_reply);
        if (!reply || reply->child == XCB_NONE) break;
        path.push_back(reply->child);
    }
    std::vector<xcb_get_property_cookie_t> claims;
    for (Window w : path) claims.push_back(askProperty(xc, w, pidAtom, XA_CARDINAL));
    const bool namesOwners = c.extensions().clientIds;
    std::optional<xcb_res_query_client_ids_cookie_t> makerCookie;
    if (namesOwners) makerCookie = askMaker(xc, path.back());
    int claimed = 0;
    for (auto it = claims.rbegin(); it != claims.rend(); ++it) {
        const auto pid = values32(takeProperty(xc, *it).get(), XA_CARDINAL);
        if (claimed == 0 && !pid.empty()) claimed = static_cast<int>(pid[0]);
    }
    const std::optional<int> maker = makerCookie ? takeMaker(xc, *makerCookie) : std::nullopt;
    owner.pid = windowOwner(claimed, maker, namesOwners);
    owner.disputed = claimed > 0 && owner.pid == 0;
    return owner;
}

}  // namespace ch::platform::x11
