#include "platform/x11/x11_ping.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "platform/diagnostics.h"

namespace ch::platform::x11 {
namespace {

// How long a settle waits for the application's answer before going on without it: an
// application that is busy for longer has not lost the events, it reads them late.
constexpr std::chrono::milliseconds kSettleLimit{1000};
constexpr std::chrono::milliseconds kSettlePoll{1};
// Without a client that answers pings, this long is taken as enough to read a batch.
constexpr std::chrono::milliseconds kSettleWithoutPing{50};
// Marks the helper's own pings, so that the window manager's are never taken for them.
constexpr long kPingMark = 0x43484b42;

}  // namespace

Window PingSettler::pingTarget() {
    Display* dpy = connection_.display();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    Atom ping = connection_.atom("_NET_WM_PING");
    // The focus may sit on a child of the client's top-level window.
    for (Window w = focus; w != None && w != PointerRoot && w != connection_.root();) {
        if (auto protocols = readAtoms(connection_, w, "WM_PROTOCOLS")) {
            if (std::find(protocols->begin(), protocols->end(), ping) != protocols->end()) {
                return w;
            }
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        const bool queried = XQueryTree(dpy, w, &root, &parent, &children, &count) != 0;
        const XOwned<Window> owned(children);
        if (!queried) break;
        w = parent;
    }
    return 0;
}

// NOTE: a client answers a ping when its event loop reaches it, and the server queues it
// after the key events sent before it: the answer proves the client has handled them.
void PingSettler::settle(std::function<void()> done) {
    if (!connection_.alive()) {
        loop_.post(std::move(done));
        return;
    }
    ErrorTrap trap(connection_);
    XSync(connection_.display(), False);
    Window target = pingTarget();
    trap.sync();
    if (target != 0 && !display_) {
        display_.reset(XOpenDisplay(DisplayString(connection_.display())));
        if (display_) {
            // Answers come to the root window with substructure-notify (GTK) or structure-notify
            // (Qt) in their mask: both are selected so that either is seen.
            XSelectInput(display_.get(), DefaultRootWindow(display_.get()),
                         SubstructureNotifyMask | StructureNotifyMask);
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            clock_ = XCreateWindow(display_.get(), DefaultRootWindow(display_.get()), -1, -1, 1, 1,
                                   0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
        }
    }
    if (target == 0 || !display_) {
        loop_.addTimer(kSettleWithoutPing, std::move(done));
        return;
    }
    uint64_t serial = ++serial_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display_.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_.get(), "_NET_WM_PING", False));
    // NOTE: the second field is a timestamp, which clients and the window manager that sees
    // the answer may take for the server's time: a real one, read from a property change on
    // a window of our own. The helper's own number rides in the last field, which answers
    // carry back unchanged.
    Atom clock = XInternAtom(display_.get(), "_COMPUTER_HELPER_TIME", False);
    XChangeProperty(display_.get(), clock_, clock, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    XEvent changed{};
    XWindowEvent(display_.get(), clock_, PropertyChangeMask, &changed);
    event.xclient.data.l[1] = static_cast<long>(changed.xproperty.time);
    event.xclient.data.l[2] = static_cast<long>(target);
    event.xclient.data.l[3] = kPingMark;
    event.xclient.data.l[4] = static_cast<long>(serial & 0x7fffffff);
    XSendEvent(display_.get(), target, False, NoEventMask, &event);
    XFlush(display_.get());
    pollPing(serial, Clock::now() + kSettleLimit, std::move(done));
}

void PingSettler::pollPing(uint64_t serial, Clock::time_point deadline,
                           std::function<void()> done) {
    Atom protocols = XInternAtom(display_.get(), "WM_PROTOCOLS", True);
    while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            event.xclient.data.l[3] == kPingMark &&
            event.xclient.data.l[4] == static_cast<long>(serial & 0x7fffffff)) {
            done();
            return;
        }
    }
    if (Clock::now() >= deadline) {
        diag("keyboard: no answer to a ping within %lld ms",
             static_cast<long long>(kSettleLimit.count()));
        done();
        return;
    }
    loop_.addTimer(
        kSettlePoll,
        lifeline_.guard([serial, deadline, done = std::move(done)](PingSettler& self) mutable {
            self.pollPing(serial, deadline, std::move(done));
        }));
}

}  // namespace ch::platform::x11
