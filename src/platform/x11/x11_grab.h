#pragma once

#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// Holds the server for this client alone while it lives, so that no window can map, move,
// change hands or draw in between.
class ServerGrab {
  public:
    explicit ServerGrab(Display* dpy) : dpy_(dpy) { XGrabServer(dpy_); }
    ~ServerGrab() {
        XUngrabServer(dpy_);
        XFlush(dpy_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* dpy_;
};

// True while another client holds an active grab of the keyboard, as password prompts do to
// keep keystrokes from every other client. Found by a probe: a grab of our own that succeeds
// only when nobody else holds one, and is released at once.
bool keyboardGrabbedElsewhere(X11Connection& connection);

}  // namespace ch::platform::x11
