#include "platform/x11/x11_grab.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/diagnostics.h"

namespace ch::platform::x11 {

// The probe grabs the keyboard for the window that has the focus, so that the focus does not
// move: a grab on any other window makes the server send the focused window a focus-out and
// a focus-in, which applications take for a real loss of focus (GTK does). The root window
// serves when the focus is on no window or that window cannot be grabbed. Modes are
// asynchronous so that nothing is frozen. While our grab lasts, key events come to us
// instead of the focused window, so the release travels right behind the grab, and is waited
// for: the server serves its clients in no fixed order, and a release that was only sent may
// still be pending when a key that another client sends after our answer arrives, which
// would then be lost to us.
namespace {

// One attempt: the grab and its release go out together, so the grab lasts only from one
// request to the next in the server's queue, and a marker request behind them is waited for,
// so that the release is done when this returns.
int grabAndRelease(xcb_connection_t* xc, xcb_window_t window) {
    const auto grab = xcb_grab_keyboard(xc, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
    xcb_ungrab_keyboard(xc, XCB_CURRENT_TIME);
    const auto marker = xcb_get_input_focus(xc);
    xcb_generic_error_t* error = nullptr;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(xc, grab, &error);
    std::free(error);
    std::free(xcb_get_input_focus_reply(xc, marker, nullptr));
    const int status = reply ? reply->status : -1;
    std::free(reply);
    return status;
}

}  // namespace

bool keyboardGrabbedElsewhere(X11Connection& connection) {
    if (!connection.alive()) return false;
    xcb_connection_t* xc = XGetXCBConnection(connection.display());
    if (!xc || xcb_connection_has_error(xc)) return false;
    // Another helper's probe holds the keyboard for a moment: a grab seen that briefly is
    // tried again, while a prompt's grab lasts as long as the prompt.
    constexpr int kAttempts = 3;
    constexpr auto kRetryPause = std::chrono::milliseconds(5);
    int status = XCB_GRAB_STATUS_SUCCESS;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
        xcb_window_t window = static_cast<xcb_window_t>(connection.root());
        if (xcb_get_input_focus_reply_t* focus =
                xcb_get_input_focus_reply(xc, xcb_get_input_focus(xc), nullptr)) {
            if (focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT) {
                window = focus->focus;
            }
            std::free(focus);
        }
        status = grabAndRelease(xc, window);
        if (status == XCB_GRAB_STATUS_NOT_VIEWABLE && window != connection.root()) {
            status = grabAndRelease(xc, static_cast<xcb_window_t>(connection.root()));
        }
        if (status == XCB_GRAB_STATUS_SUCCESS) return false;
        if (status != XCB_GRAB_STATUS_ALREADY_GRABBED && status != XCB_GRAB_STATUS_FROZEN) break;
    }
    // AlreadyGrabbed: another client holds the keyboard. GrabFrozen: another client's
    // synchronous grab has frozen it, which only a grabbing client does.
    bool grabbed = status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_FROZEN;
    if (!grabbed) diag("keyboard grab probe: status %d", status);
    return grabbed;
}

}  // namespace ch::platform::x11
