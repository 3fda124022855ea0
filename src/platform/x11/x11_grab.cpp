#include "platform/x11/x11_grab.h"

#include "platform/diagnostics.h"

namespace ch::platform::x11 {

// The probe grabs on the root window, which is always viewable, with asynchronous modes so
// that nothing is frozen. While our grab lasts (one round trip, well under a millisecond)
// key events would come to us instead of the focused window; XUngrabKeyboard is sent at once,
// without waiting for anything else, to keep that window as short as possible. The focused
// window sees a focus-out and focus-in of grab mode around it, which applications treat as
// a transient grab, not a focus change.
bool keyboardGrabbedElsewhere(X11Connection& connection) {
    if (!connection.alive()) return false;
    Display* dpy = connection.display();
    ErrorTrap trap(connection);
    int status =
        XGrabKeyboard(dpy, connection.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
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
