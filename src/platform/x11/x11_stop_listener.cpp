#include "platform/x11/x11_stop_listener.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {
namespace {

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Whether a slave device is one of the server's XTest devices: the server marks them with a
// device property; their names say so too, for a server without it.
bool isXTestDevice(Display* dpy, const XIDeviceInfo& info) {
    Atom marker = XInternAtom(dpy, "XTEST Device", True);
    if (marker != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XIGetProperty(dpy, info.deviceid, marker, 0, 1, False, AnyPropertyType, &type, &format,
                          &items, &after, &data) == Success) {
            const XOwned<unsigned char> owned(data);
            if (type != None) return true;
        }
    }
    return info.name && std::strstr(info.name, "XTEST") != nullptr;
}

}  // namespace

StopListener::StopListener(std::function<void()> onStop) : onStop_(std::move(onStop)) {}

StopListener::~StopListener() = default;

bool StopListener::open() {
    display_.reset(XOpenDisplay(nullptr));
    if (!display_) return false;
    // Errors on this connection (a window gone between two requests) are expected and never
    // fatal; the default handler would end the process.
    XSetErrorHandler(ignoreErrors);
    int event = 0, error = 0;
    // 2.2 announced: during another client's grab the server sends raw events only to
    // clients of 2.1 or later.
    int major = 2, minor = 2;
    if (!XQueryExtension(display_.get(), "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(display_.get(), &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        display_.reset();
        return false;
    }
    Window root = DefaultRootWindow(display_.get());
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask hierarchy{XIAllDevices, int(sizeof hierarchyBits), hierarchyBits};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask masks[] = {mask, hierarchy};
    XISelectEvents(display_.get(), root, masks, 2);
    XSelectInput(display_.get(), root, SubstructureNotifyMask);
    readDevices();
    XFlush(display_.get());
    return true;
}

int StopListener::fd() const {
    return display_.get() ? ConnectionNumber(display_.get()) : -1;
}

void StopListener::readDevices() {
    synthetic_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_.get(), XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices[i];
        if ((d.use == XISlavePointer || d.use == XISlaveKeyboard || d.use == XIFloatingSlave) &&
            isXTestDevice(display_.get(), d)) {
            synthetic_.insert(d.deviceid);
        }
    }
    if (devices) XIFreeDeviceInfo(devices);
}

void StopListener::shown(Window panel, int x, int y, int width, int height) {
    panel_ = panel;
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    // The user's keys are followed while the panel is hidden too, so Super and Shift held
    // down before it showed count.
    keepOnTop();
}

void StopListener::hidden() {
    panel_ = 0;
}

bool StopListener::keysymDown(unsigned long a, unsigned long b) const {
    for (const auto& [device, code] : keysDown_) {
        int perCode = 0;
        const XOwned<KeySym> syms(XGetKeyboardMapping(display_.get(), KeyCode(code), 1, &perCode));
        bool found = false;
        for (int i = 0; syms && i < perCode && i < 2 && !found; ++i) {
            found = syms.get()[i] == a || syms.get()[i] == b;
        }
        if (found) return true;
    }
    return false;
}

void StopListener::onRawKey(int source, int keycode, bool pressed) {
    if (synthetic_.contains(source)) return;
    if (!pressed) {
        keysDown_.erase({source, keycode});
        return;
    }
    // A held key's repeats are presses of the same key: one entry.
    keysDown_.insert({source, keycode});
    if (panel_ == 0) return;
    int perCode = 0;
    const XOwned<KeySym> syms(XGetKeyboardMapping(display_.get(), KeyCode(keycode), 1, &perCode));
    const bool escape = syms && perCode > 0 && syms.get()[0] == XK_Escape;
    if (!escape) return;
    if (keysymDown(XK_Super_L, XK_Super_R) && keysymDown(XK_Shift_L, XK_Shift_R)) onStop_();
}

void StopListener::onRawButton(int device, int source, int button) {
    // The wheel's clicks are buttons 4 to 7: no press.
    if (panel_ == 0 || synthetic_.contains(source) || (button >= 4 && button <= 7)) return;
    Window root = 0, child = 0;
    double rootX = 0, rootY = 0, winX = 0, winY = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    bool known = XIQueryPointer(display_.get(), device, DefaultRootWindow(display_.get()), &root,
                                &child, &rootX, &rootY, &winX, &winY, &buttons, &mods, &group);
    const XOwned<unsigned char> mask(buttons.mask);
    if (!known) return;
    if (rootX >= x_ && rootX < x_ + width_ && rootY >= y_ && rootY < y_ + height_) onStop_();
}

void StopListener::dispatch() {
    if (!display_.get()) return;
    // The round trips below may queue more events; none is left behind unread.
    while (XPending(display_.get()) > 0) {
        if (dispatchQueued()) keepOnTop();
    }
}

bool StopListener::dispatchQueued() {
    bool restacked = false;
    while (XQLength(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
            if (!XGetEventData(display_.get(), &event.xcookie)) continue;
            int type = event.xcookie.evtype;
            if (type == XI_RawKeyPress || type == XI_RawKeyRelease || type == XI_RawButtonPress) {
                auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
                if (type == XI_RawButtonPress) {
                    onRawButton(raw->deviceid, raw->sourceid, raw->detail);
                } else {
                    onRawKey(raw->sourceid, raw->detail, type == XI_RawKeyPress);
                }
            } else if (type == XI_HierarchyChanged) {
                readDevices();
            }
            XFreeEventData(display_.get(), &event.xcookie);
            continue;
        }
        switch (event.type) {
            case MapNotify:
                restacked = restacked || event.xmap.window != panel_;
                break;
            case ConfigureNotify:
                restacked = restacked || event.xconfigure.window != panel_;
                break;
            case CirculateNotify:
                restacked = true;
                break;
            default:
                break;
        }
    }
    return restacked;
}

bool StopListener::keepOnTop() {
    if (!display_.get() || panel_ == 0) return true;
    XWindowAttributes own{};
    if (!XGetWindowAttributes(display_.get(), panel_, &own)) return true;
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    const bool queried = XQueryTree(display_.get(), DefaultRootWindow(display_.get()), &root,
                                    &parent, &list, &count);
    const XOwned<Window> owned(list);
    if (!queried) return true;
    const Window* children = list;
    // Bottom to top: a viewable window after the panel that overlaps it is over it (an
    // InputOnly one too: it would take the clicks). Windows elsewhere on the screen are left
    // where they are, so that a window manager's edge windows are never fought over.
    bool seen = false, covered = false;
    for (unsigned i = 0; i < count && !covered; ++i) {
        if (children[i] == panel_) {
            seen = true;
            continue;
        }
        if (!seen) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_.get(), children[i], &a) || a.map_state != IsViewable)
            continue;
        const int border = 2 * a.border_width;
        covered = a.x < own.x + own.width && own.x < a.x + a.width + border &&
                  a.y < own.y + own.height && own.y < a.y + a.height + border;
    }
    if (covered) {
        if (getenv("SP_NORAISE") == nullptr) XRaiseWindow(display_.get(), panel_);
        XFlush(display_.get());
    }
    return seen && !covered;
}

}  // namespace ch::platform::x11
