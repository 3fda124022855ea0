#include "platform/x11/x11_grab.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/diagnostics.h"
#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {

// NOTE: the server answers a keyboard grab by first asking whether another client holds the
// keyboard (AlreadyGrabbed, whatever kind of grab it is) and only then whether the window is
// viewable (GrabNotViewable). A grab asked for a window that is never mapped is therefore
// never granted and tells exactly what a granted one would: no grab ever activates, so no
// client sees a focus change (KWin and Qt drop the active window on the focus-out and
// focus-in of a grab, even of one on the focused window itself), and no key is ever lost
// into it.
namespace {

int probe(xcb_connection_t* xc, xcb_window_t window) {
    const auto grab = xcb_grab_keyboard(xc, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
    const auto reply = takeReply<xcb_grab_keyboard_reply_t>(xc, grab, xcb_grab_keyboard_reply);
    const int status = reply ? reply->status : -1;
    // A server that checks the window first would grant it on a mapped window only; should
    // one ever grant this, it ends at once.
    if (status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(xc, XCB_CURRENT_TIME);
        xcb_flush(xc);
    }
    return status;
}

}  // namespace

bool keyboardGrabbedElsewhere(X11Connection& connection) {
    if (!connection.alive()) return false;
    xcb_connection_t* xc = XGetXCBConnection(connection.display());
    if (!xc || xcb_connection_has_error(xc)) return false;
    // An InputOnly child of the root, made for the probe and never mapped.
    const xcb_window_t window = xcb_generate_id(xc);
    xcb_create_window(xc, 0, window, static_cast<xcb_window_t>(connection.root()), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const int status = probe(xc, window);
    xcb_destroy_window(xc, window);
    xcb_flush(xc);
    if (status == XCB_GRAB_STATUS_NOT_VIEWABLE || status == XCB_GRAB_STATUS_SUCCESS) return false;
    // AlreadyGrabbed: another client holds the keyboard. GrabFrozen: another client's
    // synchronous grab has frozen it, which only a grabbing client does.
    const bool grabbed =
        status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_FROZEN;
    if (!grabbed) diag("keyboard grab probe: status %d", status);
    return grabbed;
}

}  // namespace ch::platform::x11
