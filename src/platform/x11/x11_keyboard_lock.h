#pragma once

// The desktop's keyboard lock: a selection that one helper on the display owns while it types
// or has keys bound. Two helpers binding the same spare codes would type each other's
// characters.

#include <X11/Xlib.h>

#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

class KeyboardLock {
  public:
    explicit KeyboardLock(X11Connection& connection) : connection_(connection) {}
    KeyboardLock(const KeyboardLock&) = delete;
    KeyboardLock& operator=(const KeyboardLock&) = delete;

    // True when this helper holds the lock now, taken here if it was free.
    bool acquire();
    // Lets go of the lock, if held.
    void release();

  private:
    X11Connection& connection_;
    bool held_ = false;
    // The lock's owner window, made at the first acquire. It goes with the connection: the
    // server destroys it when the helper's client goes, and the selection with it.
    Window window_ = None;
};

}  // namespace ch::platform::x11
