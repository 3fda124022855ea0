#include "platform/x11/x11_grab.h"

#include <chrono>
#include <thread>

#include "platform/diagnostics.h"

namespace ch::platform::x11 {

// The probe grabs the keyboard for the window that has the focus, so that the focus does not
// move: a grab on any other window makes the server send the focused window a focus-out and
// a focus-in, which applications take for a real loss of focus (GTK does). The root window
// serves when the focus is on no window or that window cannot be grabbed. Modes are
// asynchronous so that nothing is frozen. While our grab lasts, key events come to us
// instead of the focused window, so the ungrab is sent at once and waited for: the server
// serves its clients in no fixed order, and an ungrab that was only flushed may still be
// pending when a key that another client sends after our answer arrives, which would
// then be lost to us.
bool keyboardGrabbedElsewhere(X11Connection& connection) {
    if (!connection.alive()) return false;
    Display* dpy = connection.display();
    ErrorTrap trap(connection);
    // Another helper's probe holds the keyboard for one round trip: a grab seen that briefly
    // is tried again, while a prompt's grab lasts as long as the prompt.
    constexpr int kAttempts = 3;
    constexpr auto kRetryPause = std::chrono::milliseconds(5);
    int status = GrabSuccess;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        Window window = (focus == None || focus == PointerRoot) ? connection.root() : focus;
        status = XGrabKeyboard(dpy, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabNotViewable && window != connection.root()) {
            status = XGrabKeyboard(dpy, connection.root(), False, GrabModeAsync, GrabModeAsync,
                                   CurrentTime);
        }
        if (status == GrabSuccess) {
            XUngrabKeyboard(dpy, CurrentTime);
            XSync(dpy, False);
            return false;
        }
        if (status != AlreadyGrabbed && status != GrabFrozen) break;
    }
    // AlreadyGrabbed: another client holds the keyboard. GrabFrozen: another client's
    // synchronous grab has frozen it, which only a grabbing client does.
    bool grabbed = status == AlreadyGrabbed || status == GrabFrozen;
    if (!grabbed) diag("keyboard grab probe: status %d", status);
    return grabbed;
}

}  // namespace ch::platform::x11
