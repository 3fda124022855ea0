#pragma once

// Owners of Xlib and XCB resources, each freed by its deleter: what lives in this process
// (connections, images, regions, replies) and what the server holds for it (pixmaps, GCs).

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

namespace ch::platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const {
        if (display) XCloseDisplay(display);
    }
};
// A connection of its own to the display, closed with its owner.
using DisplayOwner = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroy {
    void operator()(XImage* image) const {
        if (image) XDestroyImage(image);
    }
};
// An image read from the server, with its pixels.
using ImageOwner = std::unique_ptr<XImage, ImageDestroy>;

struct RegionDestroy {
    void operator()(Region region) const {
        if (region) XDestroyRegion(region);
    }
};
// A region (Region is a pointer to Xlib's own struct).
using RegionOwner = std::unique_ptr<std::remove_pointer_t<Region>, RegionDestroy>;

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

struct MallocFree {
    void operator()(void* data) const { std::free(data); }
};
// An XCB reply or error, which XCB allocates with malloc.
template <class T>
using XcbOwned = std::unique_ptr<T, MallocFree>;

// The reply to a request, its error freed at once; none when the server refused it (a window
// that vanished meanwhile).
template <class T, class Cookie, class Fetch>
XcbOwned<T> takeReply(xcb_connection_t* xc, Cookie cookie, Fetch fetch) {
    xcb_generic_error_t* error = nullptr;
    XcbOwned<T> reply(fetch(xc, cookie, &error));
    const XcbOwned<xcb_generic_error_t> refused(error);
    return reply;
}

// A resource the server holds for this client (a pixmap, a GC), freed on the connection
// that made it.
template <class Id, auto Free>
class ServerOwned {
  public:
    ServerOwned() = default;
    ServerOwned(Display* display, Id id) : display_(display), id_(id) {}
    ServerOwned(ServerOwned&& other) noexcept
        : display_(other.display_), id_(std::exchange(other.id_, Id{})) {}
    ServerOwned& operator=(ServerOwned&& other) noexcept {
        if (this != &other) {
            reset();
            display_ = other.display_;
            id_ = std::exchange(other.id_, Id{});
        }
        return *this;
    }
    ~ServerOwned() { reset(); }
    Id get() const { return id_; }
    explicit operator bool() const { return id_ != Id{}; }
    void reset() {
        if (id_ != Id{}) Free(display_, id_);
        id_ = Id{};
    }

  private:
    Display* display_ = nullptr;
    Id id_{};
};
using PixmapOwner = ServerOwned<Pixmap, XFreePixmap>;
using GcOwner = ServerOwned<GC, XFreeGC>;

}  // namespace ch::platform::x11
