#pragma once

// Owners of the Xlib resources the input side opens itself, each freed by its deleter.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>

namespace ch::platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const {
        if (display) XCloseDisplay(display);
    }
};
// A connection of its own to the display, closed with its owner.
using DisplayOwner = std::unique_ptr<Display, DisplayCloser>;

struct XkbDescFree {
    void operator()(XkbDescPtr desc) const {
        if (desc) XkbFreeKeyboard(desc, 0, True);
    }
};
// An XKB keyboard description as XkbGetMap or XkbGetKeyboard returned it.
using XkbDescOwner = std::unique_ptr<XkbDescRec, XkbDescFree>;

struct ModifierMapFree {
    void operator()(XModifierKeymap* map) const {
        if (map) XFreeModifiermap(map);
    }
};
// The modifier mapping as XGetModifierMapping returned it.
using ModifierMapOwner = std::unique_ptr<XModifierKeymap, ModifierMapFree>;

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};
// Memory that Xlib allocated for a reply (keysyms, window lists).
template <class T>
using XOwned = std::unique_ptr<T, XFreeDeleter>;

}  // namespace ch::platform::x11
