#pragma once

#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// True while another client holds an active grab of the keyboard, as password prompts do to
// keep keystrokes from every other client. Found by a probe: a grab of our own that succeeds
// only when nobody else holds one, and is released at once.
bool keyboardGrabbedElsewhere(X11Connection& connection);

}  // namespace ch::platform::x11
