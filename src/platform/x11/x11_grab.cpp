#include "platform/x11/x11_grab.h"

#include "platform/diagnostics.h"

namespace ch::platform::x11 {

// The probe grabs the keyboard for the window that has the focus, so that the focus does not
// move: a grab on any other window makes the server send the focused window a focus-out and
// a focus-in, which applications take for a real loss of focus (GTK does). The root window
// serves when the focus is on no window or that window cannot be grabbed. Modes are
// asynchronous so that nothing is frozen. While our grab lasts (one round trip, well under a
// millisecond) key events would come to us instead of the focused window; XUngrabKeyboard
// is sent at once, without waiting for anything else, to keep that time as short as possible.
bool keyboardGrabbedElsewhere(X11Connection& connection) {
    if (!connection.alive()) return false;
    Display* dpy = connection.display();
    ErrorTrap trap(connection);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    Window window = (focus == None || focus == PointerRoot) ? connection.root() : focus;
    int status = XGrabKeyboard(dpy, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabNotViewable && window != connection.root()) {
        status =
            XGrabKeyboard(dpy, connection.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    }
    if (status == GrabSuccess) {
        XUngrabKeyboard(dpy, CurrentTime);
        XFlush(dpy);
        return false;
    }
    // AlreadyGrabbed: another client holds the keyboard. GrabFrozen: another client's
    // synchronous grab has frozen it, which only a grabbing client does.
    bool grabbed = status == AlreadyGrabbed || status == GrabFrozen;
    if (!grabbed) diag("keyboard grab probe: status %d", status);
    return grabbed;
}

}  // namespace ch::platform::x11
