#pragma once

// Where key events go now: the client window with the keyboard focus, or the window that
// holds the keyboard grab, and which process that is.

#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The owner (as windowOwner decides it) of the window that would take a key event now: the
// window with the input focus (under the pointer for PointerRoot), its _NET_WM_PID or that of
// its nearest ancestor, and the process of the client that made it. While a client holds a
// keyboard grab, key events go to that client instead: the owner is then the focus owner only
// when the grab is that application's own (its menu or pop-up is open on top), and 0
// otherwise. 0 when no application's. Meant to run under a server grab, so that nothing
// changes before the key events that follow.
int keyboardOwner(X11Connection& c);

// The process whose own menu or pop-up holds the keyboard grab now (the application with the
// focus opened it), or 0.
int menuHoldingKeyboard(X11Connection& c);

// True when a client holds an active keyboard grab and it is not the application with the
// focus grabbing for a menu or pop-up of its own: key events would reach another client.
bool keysGoElsewhere(X11Connection& c);

}  // namespace ch::platform::x11
