/*
 * Serves as a mutex between helpers on one display through ownership of an X selection: acquire
 * reads the owner and claims a free selection in one step, and release hands it back by setting
 * the owner to None.
 */
#include "platform/x11/x11_keyboard_lock.h"

namespace ch::platform::x11 {
namespace {

constexpr const char* kLockSelection = "_COMPUTER_HELPER_KEYBOARD_LOCK";

}  // namespace

bool KeyboardLock::acquire() {
    if (held_) return true;
    Display* dpy = connection_.display();
    if (window_ == None) {
        XSetWindowAttributes attributes{};
        // An InputOnly window must have depth 0 and border width 0. It is never mapped here and
        // exists only to own the selection.
        window_ = XCreateWindow(dpy, connection_.root(), -1, -1, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, 0, &attributes);
    }
    Atom lock = connection_.atom(kLockSelection);
    // Under a server grab, so that two helpers never both see the lock free.
    XGrabServer(dpy);
    Window owner = XGetSelectionOwner(dpy, lock);
    if (owner == None) XSetSelectionOwner(dpy, lock, window_, CurrentTime);
    XUngrabServer(dpy);
    XFlush(dpy);
    held_ = owner == None || owner == window_;
    return held_;
}

void KeyboardLock::release() {
    if (!held_) return;
    held_ = false;
    if (!connection_.alive()) return;
    XSetSelectionOwner(connection_.display(), connection_.atom(kLockSelection), None, CurrentTime);
    XFlush(connection_.display());
}

}  // namespace ch::platform::x11
