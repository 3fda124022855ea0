#include "platform/x11/x11_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_owner.h"
#include "platform/x11/x11_owners.h"
#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {
namespace {

// Window managers and toolkits nest a few levels between the root and a focused window.
constexpr int kMaxDepth = 16;

// The process of the client that made the window, as the server reports it.
std::optional<int> maker(xcb_connection_t* xc, Window w) {
    xcb_res_client_id_spec_t spec{static_cast<uint32_t>(w),
                                  XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const XcbOwned<xcb_res_query_client_ids_reply_t> owned(
        xcb_res_query_client_ids_reply(xc, xcb_res_query_client_ids(xc, 1, &spec), nullptr));
    const auto* reply = owned.get();
    if (!reply) return std::nullopt;
    std::optional<int> pid;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
            pid = static_cast<int>(*xcb_res_client_id_value_value(it.data));
            break;
        }
    }
    return pid;
}

// _NET_WM_PID of the window or of its nearest ancestor that has one; 0 when none does.
int claimedPid(X11Connection& c, xcb_connection_t* xc, Window w) {
    const auto atom = static_cast<xcb_atom_t>(c.atom("_NET_WM_PID"));
    for (int depth = 0; depth < kMaxDepth && w != None && w != c.root(); ++depth) {
        const XcbOwned<xcb_get_property_reply_t> property(xcb_get_property_reply(
            xc,
            xcb_get_property(xc, 0, static_cast<xcb_window_t>(w), atom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (property) {
            const bool has =
                property->format == 32 && xcb_get_property_value_length(property.get()) >= 4;
            if (has)
                return static_cast<int>(
                    *static_cast<uint32_t*>(xcb_get_property_value(property.get())));
        }
        const XcbOwned<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(xc, xcb_query_tree(xc, static_cast<xcb_window_t>(w)), nullptr));
        if (!tree) return 0;
        w = tree->parent;
    }
    return 0;
}

int focusOwner(X11Connection& c, xcb_connection_t* xc) {
    const XcbOwned<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(xc, xcb_get_input_focus(xc), nullptr));
    if (!focus) return 0;
    const Window w = focus->focus;
    if (w == XCB_NONE) return 0;  // keys are thrown away
    if (w == XCB_INPUT_FOCUS_POINTER_ROOT || w == c.root()) {
        // Keys go to the window under the pointer.
        const XcbOwned<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(
            xc, xcb_query_pointer(xc, static_cast<xcb_window_t>(c.root())), nullptr));
        if (!pointer) return 0;
        const int x = pointer->root_x, y = pointer->root_y;
        const bool sameScreen = pointer->same_screen;
        return sameScreen ? pointerOwnerAt(c, x, y).pid : 0;
    }
    return windowOwner(claimedPid(c, xc, w), maker(xc, w), c.extensions().clientIds);
}

// NOTE: X does not say who holds a grab. A toolkit grabs the keyboard for a menu or pop-up
// it opens on top of everything (override-redirect), so a grab held while the topmost such
// window is the focused application's own is taken for that application's. A prompt of
// another client that grabs shows its own window on top instead.
bool grabIsApplications(X11Connection& c, int pid) {
    if (pid <= 0) return false;
    for (const TopLevel& w : listTopLevels(c)) {
        if (!w.viewable || w.hidden) continue;
        if (c.isOwnProcess(w.pid)) continue;  // the helper's panel grabs nothing
        if (w.type == WindowType::tooltip || w.type == WindowType::notification) continue;
        if (!w.overrideRedirect) return false;
        return w.pid == pid && (w.type == WindowType::menu || w.type == WindowType::popup);
    }
    return false;
}

}  // namespace

int keyboardOwner(X11Connection& c) {
    if (!c.alive()) return 0;
    xcb_connection_t* xc = XGetXCBConnection(c.display());
    if (!xc || xcb_connection_has_error(xc)) return 0;
    const int owner = focusOwner(c, xc);
    if (!keyboardGrabbedElsewhere(c)) return owner;
    return grabIsApplications(c, owner) ? owner : 0;
}

int menuHoldingKeyboard(X11Connection& c) {
    if (!c.alive() || !keyboardGrabbedElsewhere(c)) return 0;
    xcb_connection_t* xc = XGetXCBConnection(c.display());
    if (!xc || xcb_connection_has_error(xc)) return 0;
    const int owner = focusOwner(c, xc);
    return grabIsApplications(c, owner) ? owner : 0;
}

bool keysGoElsewhere(X11Connection& c) {
    if (!keyboardGrabbedElsewhere(c)) return false;
    xcb_connection_t* xc = XGetXCBConnection(c.display());
    if (!xc || xcb_connection_has_error(xc)) return true;
    return !grabIsApplications(c, focusOwner(c, xc));
}

}  // namespace ch::platform::x11
