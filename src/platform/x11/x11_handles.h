#pragma once

// Owners of Xlib resources that live in this process, each freed by its deleter.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <type_traits>

namespace ch::platform::x11 {

// A connection to the X server of its own, beside the helper's main one.
struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

// An image read from the server, with its pixels.
struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, DestroyImage>;

// A region (Region is a pointer to Xlib's own struct).
struct DestroyRegion {
    void operator()(Region region) const { XDestroyRegion(region); }
};
using RegionHandle = std::unique_ptr<std::remove_pointer_t<Region>, DestroyRegion>;

}  // namespace ch::platform::x11
