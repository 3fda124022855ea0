#pragma once

// A connection to the X server of its own (beside the helper's main one), closed by its owner.

#include <X11/Xlib.h>

#include <memory>

namespace ch::platform::x11 {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

}  // namespace ch::platform::x11
