#pragma once

// The helper's own Xlib connection, used on the main thread only. Protocol errors never
// abort the process: they are recorded and become a platform error of the request that
// caused them. A server that goes away marks the connection lost instead of ending the
// process, and every later use sees `alive()` false.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/geometry.h"

namespace ch::platform::x11 {

struct Extensions {
    bool composite = false;
    bool shm = false;
    bool randr = false;
    bool xtest = false;
    bool xfixes = false;
    // X-Resource 1.2: the server names the process of a window's client.
    bool clientIds = false;
};

class X11Connection {
  public:
    // Connects to the display that DISPLAY names; none when there is no display.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // The Xlib display; only to be used while `alive()`.
    Display* display() const { return dpy_; }
    // False once the server went away; nothing may be sent then.
    bool alive() const;
    Window root() const { return root_; }
    int screen() const { return screen_; }
    const Extensions& extensions() const { return extensions_; }
    // The display's name as given to the helper (for diagnostics).
    const std::string& name() const { return name_; }

    // The atom of that name, interned once and cached.
    Atom atom(const char* name);

    // Root coordinates of the main display's top-left corner. Global coordinates (origin at
    // the main display's top-left, y downward) are root coordinates minus this point.
    Point globalOrigin() const { return globalOrigin_; }
    void setGlobalOrigin(Point origin) { globalOrigin_ = origin; }
    Point toGlobal(double rootX, double rootY) const {
        return {rootX - globalOrigin_.x, rootY - globalOrigin_.y};
    }
    Point toRoot(Point global) const {
        return {global.x + globalOrigin_.x, global.y + globalOrigin_.y};
    }

    // The helper's own processes (itself and its panel's), whose windows belong to no
    // application that a controller may drive.
    bool isOwnProcess(int pid) const;
    void addOwnProcess(int pid) { ownProcesses_.insert(pid); }
    void removeOwnProcess(int pid) { ownProcesses_.erase(pid); }

  private:
    X11Connection(Display* dpy, std::string name);

    Display* dpy_ = nullptr;
    Window root_ = 0;
    int screen_ = 0;
    std::string name_;
    Extensions extensions_;
    Point globalOrigin_;
    std::unordered_map<std::string, Atom> atoms_;
    std::set<int> ownProcesses_;
    // The main loop's watch for the server hanging up. Owned and taken away by the destructor
    // (when GLib has not ended it already), so its callback needs no watch; it sees only the
    // display.
    unsigned hangUpWatch_ = 0;
};

// Collects the protocol errors of the requests made while it lives. Traps nest.
class ErrorTrap {
  public:
    explicit ErrorTrap(X11Connection& connection);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request so far; the first error's code, or
    // 0 when none happened (also 0 once the connection is lost; check `alive()`).
    int sync();
    // Syncs; throws PlatformError naming `what` and the X error when one happened, or when
    // the connection is lost.
    void check(const char* what);
    // A readable description of an error code (e.g. "BadWindow").
    std::string describe(int code);

  private:
    X11Connection& connection_;
    int saved_ = 0;
    bool savedActive_ = false;
};

// ---- Property reading; every function returns none when the property is missing, of
// another type or format, or the window is gone.

std::optional<std::vector<unsigned long>> readCardinals(X11Connection& c, Window w,
                                                        const char* property,
                                                        Atom type = XA_CARDINAL);
std::optional<std::vector<Atom>> readAtoms(X11Connection& c, Window w, const char* property);
// A UTF8_STRING or STRING property, as text.
std::optional<std::string> readString(X11Connection& c, Window w, const char* property);

}  // namespace ch::platform::x11
