#include "platform/x11/x11_connection.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <glib-unix.h>
#include <unistd.h>
#include <xcb/res.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/diagnostics.h"
#include "platform/platform.h"
#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {
namespace {

// Xlib's handlers are process-wide; these are touched on the main thread only, except the
// lost set, which Xlib may mark from wherever the I/O failure is noticed.
struct TrapState {
    bool active = false;
    int firstError = 0;
};
TrapState trap;

std::mutex lostMutex;
std::set<Display*> lostDisplays;

bool isLost(Display* dpy) {
    std::lock_guard lock(lostMutex);
    return lostDisplays.count(dpy) != 0;
}

void markLost(Display* dpy) {
    bool first = false;
    {
        std::lock_guard lock(lostMutex);
        first = lostDisplays.insert(dpy).second;
    }
    if (first) diag("the X server connection was lost");
}

int onProtocolError(Display*, XErrorEvent* event) {
    if (trap.active) {
        if (trap.firstError == 0) trap.firstError = event->error_code;
    } else {
        // NOTE: errors of requests nobody waits for (a window that vanished between two
        // calls) are common on a live desktop and never fatal here.
        diag("X error %d (request %d.%d) outside a trap", event->error_code, event->request_code,
             event->minor_code);
    }
    return 0;
}

int onIoError(Display* dpy) {
    markLost(dpy);
    return 0;
}

// NOTE: Xlib calls exit() after the I/O error handler unless a display has an exit handler
// that returns; this one returns, which leaves the display marked unusable.
void onIoErrorExit(Display* dpy, void*) {
    markLost(dpy);
}

// NOTE: nothing else watches the helper's own socket, so a server that dies while the helper is
// idle would go unnoticed until the next request talks to it, and `permissions` would still
// report the screen. The hang-up makes Xlib read, fail and run the I/O error handler now.
gboolean onHangUp(gint, GIOCondition, gpointer data) {
    auto* dpy = static_cast<Display*>(data);
    if (!isLost(dpy)) XEventsQueued(dpy, QueuedAfterReading);
    // Once is enough: a dead socket stays hung up and would wake the loop forever.
    return G_SOURCE_REMOVE;
}

void installHandlers() {
    XSetErrorHandler(onProtocolError);
    XSetIOErrorHandler(onIoError);
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open() {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr || *env == '\0') {
        diag("no DISPLAY: running without a desktop");
        return nullptr;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        diag("cannot open display %s: running without a desktop", env);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(dpy, env));
}

X11Connection::X11Connection(Display* dpy, std::string name) : dpy_(dpy), name_(std::move(name)) {
    installHandlers();
    XSetIOErrorExitHandler(dpy_, onIoErrorExit, nullptr);
    hangUpWatch_ = g_unix_fd_add_full(G_PRIORITY_HIGH, ConnectionNumber(dpy_),
                                      GIOCondition(G_IO_HUP | G_IO_ERR), onHangUp, dpy_, nullptr);
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    int event = 0, error = 0, major = 0, minor = 0;
    extensions_.composite = XCompositeQueryExtension(dpy_, &event, &error) &&
                            XCompositeQueryVersion(dpy_, &major, &minor) &&
                            (major > 0 || minor >= 2);
    extensions_.shm = XShmQueryExtension(dpy_);
    extensions_.randr = XRRQueryExtension(dpy_, &event, &error);
    extensions_.xtest = XTestQueryExtension(dpy_, &event, &error, &major, &minor);
    extensions_.xfixes = XFixesQueryExtension(dpy_, &event, &error);
    if (xcb_connection_t* xc = XGetXCBConnection(dpy_)) {
        const xcb_query_extension_reply_t* res = xcb_get_extension_data(xc, &xcb_res_id);
        if (res && res->present) {
            const auto version = takeReply<xcb_res_query_version_reply_t>(
                xc, xcb_res_query_version(xc, XCB_RES_MAJOR_VERSION, XCB_RES_MINOR_VERSION),
                xcb_res_query_version_reply);
            extensions_.clientIds =
                version && (version->server_major > 1 ||
                            (version->server_major == 1 && version->server_minor >= 2));
        }
    }
    diag("display %s: Composite %s, MIT-SHM %s, RandR %s, XTest %s, X-Resource %s", name_.c_str(),
         extensions_.composite ? "yes" : "no", extensions_.shm ? "yes" : "no",
         extensions_.randr ? "yes" : "no", extensions_.xtest ? "yes" : "no",
         extensions_.clientIds ? "yes" : "no");
}

X11Connection::~X11Connection() {
    if (hangUpWatch_ != 0) {
        if (GSource* source = g_main_context_find_source_by_id(nullptr, hangUpWatch_)) {
            g_source_destroy(source);
        }
    }
    // A lost display is left as it is: closing it would talk to a server that is gone.
    if (dpy_ != nullptr && alive()) XCloseDisplay(dpy_);
}

bool X11Connection::alive() const {
    return dpy_ != nullptr && !isLost(dpy_);
}

Atom X11Connection::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    if (!alive()) return None;
    Atom a = XInternAtom(dpy_, name, False);
    atoms_.emplace(name, a);
    return a;
}

bool X11Connection::isOwnProcess(int pid) const {
    return pid > 0 && (pid == ::getpid() || ownProcesses_.count(pid) != 0);
}

// ---- ErrorTrap

ErrorTrap::ErrorTrap(X11Connection& connection) : connection_(connection) {
    saved_ = trap.firstError;
    savedActive_ = trap.active;
    trap.active = true;
    trap.firstError = 0;
}

// NOTE: no sync here: a synchronous request's error arrives before its reply, and errors of
// requests that nobody checks are harmless once the trap is gone.
ErrorTrap::~ErrorTrap() {
    int mine = trap.firstError;
    trap.active = savedActive_;
    // An outer trap also sees the errors of the inner one.
    trap.firstError = saved_ != 0 ? saved_ : (savedActive_ ? mine : 0);
}

int ErrorTrap::sync() {
    if (!connection_.alive()) return 0;
    XSync(connection_.display(), False);
    return trap.firstError;
}

std::string ErrorTrap::describe(int code) {
    char text[128] = "unknown error";
    if (connection_.alive()) XGetErrorText(connection_.display(), code, text, sizeof text);
    return std::string(text) + " (" + std::to_string(code) + ")";
}

void ErrorTrap::check(const char* what) {
    int code = sync();
    if (!connection_.alive()) {
        throw PlatformError(std::string(what) + ": the X server connection was lost");
    }
    if (code != 0) {
        std::string message = std::string(what) + ": " + describe(code);
        diag("%s", message.c_str());
        throw PlatformError(message);
    }
}

// ---- Properties

namespace {

struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    XOwned<unsigned char> data;
};

bool readProperty(X11Connection& c, Window w, const char* name, Atom wanted, Property& out) {
    if (!c.alive() || w == None) return false;
    ErrorTrap trapErrors(c);
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(c.display(), w, c.atom(name), 0, 1 << 20, False, wanted,
                                    &out.type, &out.format, &out.count, &after, &data);
    out.data.reset(data);
    // The request is synchronous, so its error (if any) has been handled by now.
    if (status != Success || out.data == nullptr) return false;
    return wanted == AnyPropertyType || out.type == wanted;
}

}  // namespace

std::optional<std::vector<unsigned long>> readCardinals(X11Connection& c, Window w,
                                                        const char* property, Atom type) {
    Property p;
    if (!readProperty(c, w, property, type, p) || p.format != 32) return std::nullopt;
    // NOTE: Xlib hands 32-bit properties back as arrays of long.
    auto* values = reinterpret_cast<unsigned long*>(p.data.get());
    return std::vector<unsigned long>(values, values + p.count);
}

std::optional<std::vector<Atom>> readAtoms(X11Connection& c, Window w, const char* property) {
    auto values = readCardinals(c, w, property, XA_ATOM);
    if (!values) return std::nullopt;
    return std::vector<Atom>(values->begin(), values->end());
}

std::optional<std::string> readString(X11Connection& c, Window w, const char* property) {
    Property p;
    if (!readProperty(c, w, property, AnyPropertyType, p) || p.format != 8) return std::nullopt;
    if (p.type != c.atom("UTF8_STRING") && p.type != XA_STRING) return std::nullopt;
    return std::string(reinterpret_cast<char*>(p.data.get()), p.count);
}

}  // namespace ch::platform::x11
