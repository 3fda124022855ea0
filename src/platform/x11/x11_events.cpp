#include "platform/x11/x11_events.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <variant>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/x11/x11_focus.h"
#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_keysyms.h"
#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {
namespace {

// NOTE: X has no private event state to create events from: XTest events change the one
// server-side state of the core devices, as a real device does. The source is an empty
// object, made only when events can be made at all.
class X11EventSource final : public EventSourceHandle {};

// What a pointer event is on X: a button (0 for none) going down or up, or a motion.
struct ButtonAction {
    unsigned button = 0;
    bool press = false;
    bool release = false;
};

unsigned buttonOf(PointerButton button) {
    switch (button) {
        case PointerButton::left:
            return 1;
        case PointerButton::middle:
            return 2;
        case PointerButton::right:
            return 3;
    }
    return 1;
}

ButtonAction buttonAction(const PointerInput& e) {
    switch (e.action) {
        case PointerAction::press:
            return {buttonOf(e.button), true, false};
        case PointerAction::release:
            return {buttonOf(e.button), false, true};
        case PointerAction::move:
        case PointerAction::drag:
            break;
    }
    return {};
}

bool isKeyDown(const Input& input) {
    if (const auto* k = std::get_if<KeyInput>(&input)) return k->down;
    if (const auto* t = std::get_if<TextInput>(&input)) return t->down;
    return false;
}

// Most wheel clicks sent under one grab: the window stack is looked at again before each
// batch, and the server serves its other clients in between.
constexpr int64_t kWheelClicksPerBatch = 10;

}  // namespace

X11Events::X11Events(X11Connection* connection, MainLoop& loop) : connection_(connection) {
    if (connection_ && connection_->extensions().xtest) {
        keyboard_ = std::make_unique<X11Keyboard>(*connection_, loop);
    }
}

// A button pressed through XTest stays down in the server after its client has gone.
X11Events::~X11Events() {
    releaseButtons();
}

bool X11Events::usable() const {
    return connection_ && connection_->alive() && connection_->extensions().xtest;
}

void X11Events::plugInto(Desktop& desktop) {
    desktop.events = this;
    desktop.typing = this;
    desktop.settling = this;
    desktop.reservedCombinations = this;
    desktop.inputReset = this;
}

std::shared_ptr<EventSourceHandle> X11Events::createSource() {
    if (!usable()) return nullptr;
    return std::make_shared<X11EventSource>();
}

// Every event of the seam has its X form: only a missing display makes none.
std::optional<MadeEvent> X11Events::make(EventSourceHandle*, const Input& input) {
    if (!usable()) return std::nullopt;
    return MadeEvent{input, nullptr};
}

// NOTE: XTest cannot address a process. The events go to whatever window is under the
// pointer (buttons, wheel) or has the keyboard focus (keys) when the server handles them. For
// the pointer, the window at the point is looked up under a server grab and the events are
// sent within it, so the window that the check found is the one that gets them. A release
// needs no check: the server gives it to the window that took the press.
Delivery X11Events::post(int pid, const MadeEvent& event) {
    if (const auto* p = std::get_if<PointerInput>(&event.input)) {
        if (!usable()) {
            diag("input: no display with XTest; the event is not sent");
            return Delivery::failed;
        }
        return postPointer(pid, *p);
    }
    if (const auto* s = std::get_if<ScrollInput>(&event.input)) {
        if (!usable()) {
            diag("input: no display with XTest; the event is not sent");
            return Delivery::failed;
        }
        return postScroll(pid, *s);
    }
    return postKey(pid, event.input, isKeyDown(event.input));
}

// NOTE: like the pointer's, the keyboard's target is looked up under a server grab and the
// key events follow within it, so that the focus cannot move to another client between the
// check and the keys. A release needs no check: it only lets go.
Delivery X11Events::postKey(int pid, const Input& event, bool down) {
    if (!usable() || !keyboard_) {
        diag("input: no display with XTest; the key is not sent");
        return Delivery::failed;
    }
    if (!down) return sendKey(event) ? Delivery::sent : Delivery::failed;
    ServerGrab grab(connection_->display());
    if (const int owner = keyboardOwner(*connection_); pid <= 0 || owner != pid) {
        diag("keyboard: the keys would go to pid %d, not %d; nothing sent", owner, pid);
        return Delivery::elsewhere;
    }
    return sendKey(event) ? Delivery::sent : Delivery::failed;
}

std::optional<Point> X11Events::pointerLocation() {
    if (!connection_ || !connection_->alive()) return std::nullopt;
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    ErrorTrap trap(*connection_);
    if (!XQueryPointer(connection_->display(), connection_->root(), &root, &child, &rootX, &rootY,
                       &x, &y, &mask)) {
        // The pointer is on another screen of the display.
        return std::nullopt;
    }
    if (trap.sync() != 0) return std::nullopt;
    return connection_->toGlobal(rootX, rootY);
}

void X11Events::releaseButtons() {
    if (pressedButtons_.empty() || !usable()) {
        pressedButtons_.clear();
        return;
    }
    ErrorTrap trap(*connection_);
    for (unsigned button : pressedButtons_) {
        XTestFakeButtonEvent(connection_->display(), button, False, CurrentTime);
        keyboard_->heldInput().buttonUp(button);
    }
    keyboard_->heldInput().flush();
    pressedButtons_.clear();
    if (int error = trap.sync()) diag("button release: %s", trap.describe(error).c_str());
}

bool X11Events::pointIsPids(int pid, Point global) {
    const Point root = connection_->toRoot(global);
    // With a button held, the point is where a drop would land.
    const int dragging = pressedButtons_.empty() ? 0 : pid;
    return pid > 0 && pointerOwnerAt(*connection_, static_cast<int>(std::floor(root.x)),
                                     static_cast<int>(std::floor(root.y)), dragging)
                              .pid == pid;
}

void X11Events::movePointer(Point global) {
    Point root = connection_->toRoot(global);
    XTestFakeMotionEvent(connection_->display(), connection_->screen(),
                         static_cast<int>(std::floor(root.x)), static_cast<int>(std::floor(root.y)),
                         CurrentTime);
}

Delivery X11Events::postPointer(int pid, const PointerInput& event) {
    const ButtonAction action = buttonAction(event);
    Display* dpy = connection_->display();
    ErrorTrap trap(*connection_);
    if (action.release) {
        XTestFakeButtonEvent(dpy, action.button, False, CurrentTime);
        pressedButtons_.erase(action.button);
        keyboard_->heldInput().buttonUp(action.button);
        keyboard_->heldInput().flush();
    } else {
        ServerGrab grab(dpy);
        if (!pointIsPids(pid, event.at)) {
            diag("pointer: the window at %.0f,%.0f is not pid %d's; nothing sent", event.at.x,
                 event.at.y, pid);
            return Delivery::elsewhere;
        }
        // NOTE: X delivers button events to the window under the pointer, not at a position
        // the event carries, so the pointer goes to the point first.
        movePointer(event.at);
        // NOTE: X events carry no click count. Applications count clicks themselves: a second
        // press within their double-click time and distance is a double click, which is what
        // the back-to-back clicks of click counts 2 and 3 give. Separate single clicks sent
        // that quickly at one spot read as a double click too, as they would from a user.
        if (action.press) {
            keyboard_->heldInput().buttonDown(action.button);
            XTestFakeButtonEvent(dpy, action.button, True, CurrentTime);
            pressedButtons_.insert(action.button);
        }
    }
    // NOTE: an error of the server here is only logged: the request was checked and sent,
    // and what the server made of it cannot be told apart from what the application did.
    if (int error = trap.sync()) diag("pointer: %s", trap.describe(error).c_str());
    if (action.press) waitForWindowManager();
    return Delivery::sent;
}

// NOTE: window managers that focus on a click (openbox) hold a synchronous grab of the button
// on every client window: the server freezes the pointer at each press and hands the press
// to the window manager, which replays it to the application. Under load, a press that
// arrives while the window manager has not yet handled the one before is lost: the
// application never sees it, and the clicks of a double or triple click fall apart. The
// window manager handles its events in order, so its answer to a request sent after the
// press shows that it has handled the press too.
void X11Events::waitForWindowManager() {
    constexpr auto kWait = std::chrono::milliseconds(250);
    if (!barrierChecked_) {
        barrierChecked_ = true;
        Display* dpy = connection_->display();
        const Atom supported = connection_->atom("_NET_SUPPORTED");
        const Atom request = connection_->atom("_NET_REQUEST_FRAME_EXTENTS");
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool offered = false;
        ErrorTrap trap(*connection_);
        const bool read =
            XGetWindowProperty(dpy, connection_->root(), supported, 0, 4096, False, XA_ATOM, &type,
                               &format, &count, &after, &data) == Success;
        const XOwned<unsigned char> owned(data);
        if (read && data && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            offered = std::find(atoms, atoms + count, request) != atoms + count;
        }
        trap.sync();
        if (!offered) return;
        barrier_.reset(XOpenDisplay(DisplayString(dpy)));
        if (!barrier_) return;
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        barrierWindow_ =
            XCreateWindow(barrier_.get(), DefaultRootWindow(barrier_.get()), -10, -10, 1, 1, 0,
                          CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attrs);
        XSync(barrier_.get(), False);
    }
    if (!barrier_ || barrierWindow_ == None) return;
    Display* barrier = barrier_.get();
    const Atom extents = XInternAtom(barrier, "_NET_FRAME_EXTENTS", False);
    XDeleteProperty(barrier, barrierWindow_, extents);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = barrierWindow_;
    event.xclient.message_type = XInternAtom(barrier, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent(barrier, DefaultRootWindow(barrier), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(barrier);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        XEvent e;
        while (XCheckTypedWindowEvent(barrier, barrierWindow_, PropertyNotify, &e)) {
            if (e.xproperty.atom == extents && e.xproperty.state == PropertyNewValue) return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // A window manager that lists the request but does not answer it is not asked
            // again: every click would wait.
            diag("pointer: the window manager did not answer within %lld ms; not asked again",
                 static_cast<long long>(kWait.count()));
            XDestroyWindow(barrier, barrierWindow_);
            XFlush(barrier);
            barrierWindow_ = None;
            return;
        }
        pollfd p{ConnectionNumber(barrier), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        XEventsQueued(barrier, QueuedAfterReading);
    }
}

Delivery X11Events::postScroll(int pid, const ScrollInput& event) {
    Display* dpy = connection_->display();
    std::vector<WheelClicks> batches;
    for (const WheelClicks& axis : {verticalClicks(vertical_.clicks(event.vertical)),
                                    horizontalClicks(horizontal_.clicks(event.horizontal))}) {
        for (int64_t sent = 0; sent < axis.count; sent += kWheelClicksPerBatch) {
            batches.push_back({axis.button, std::min(kWheelClicksPerBatch, axis.count - sent)});
        }
    }
    // Less than a whole click still checks the point and moves the pointer there.
    if (batches.empty()) batches.push_back({});
    ErrorTrap trap(*connection_);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        // Waited for, so that the server serves its other clients before the next check.
        if (i > 0) XSync(dpy, False);
        ServerGrab grab(dpy);
        if (!pointIsPids(pid, event.at)) {
            diag("scroll: the window at %.0f,%.0f is not pid %d's; %zu of %zu batches not sent",
                 event.at.x, event.at.y, pid, batches.size() - i, batches.size());
            return Delivery::elsewhere;
        }
        movePointer(event.at);
        if (batches[i].count > 0) keyboard_->heldInput().buttonDown(batches[i].button);
        for (int64_t k = 0; k < batches[i].count; ++k) {
            XTestFakeButtonEvent(dpy, batches[i].button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, batches[i].button, False, CurrentTime);
        }
        keyboard_->heldInput().buttonUp(batches[i].button);
        keyboard_->heldInput().flush();
    }
    if (int error = trap.sync()) diag("scroll: %s", trap.describe(error).c_str());
    return Delivery::sent;
}

bool X11Events::sendKey(const Input& event) {
    if (const auto* t = std::get_if<TextInput>(&event)) {
        // The press types the whole text, each character a press and release of its own; the
        // release that belongs to it has nothing left to do.
        if (!t->down) return true;
        if (keyboard_->typeText(t->text)) return true;
        diag("type: the text was not sent");
        return false;
    }
    const auto* k = std::get_if<KeyInput>(&event);
    if (!k) return false;
    const KeySym keysym = keysymForKey(k->key);
    if (k->autorepeat) {
        if (keyboard_->repeatHeld(keysym)) return true;
        diag("key: the repeat was not sent");
        return false;
    }
    // NOTE: X key events carry no modifier flags: the receiving application reads the
    // modifier state from the modifier keys that are down, so the modifiers become presses of
    // those keys around the main key.
    if (keyboard_->key(keysym, modifierKeysyms(k->modifiers), k->down)) return true;
    diag("key: the key event was not sent");
    return false;
}

bool X11Events::beginTyping(std::u16string_view text) {
    return !usable() || !keyboard_ || keyboard_->beginTyping(text);
}

std::size_t X11Events::typingRoom(std::u16string_view text) {
    return usable() && keyboard_ ? keyboard_->typingRoom(text) : text.size();
}

bool X11Events::typesExactly(std::u16string_view text) {
    return !usable() || !keyboard_ || keyboard_->typesExactly(text);
}

void X11Events::prepareTyping(std::u16string_view rest) {
    if (usable() && keyboard_) keyboard_->prepareTyping(rest);
}

void X11Events::endTyping() {
    if (keyboard_) keyboard_->endTyping();
}

// NOTE: X events reach the client with the keyboard focus, which the guard has just checked
// is the target's; the round trip goes there too.
void X11Events::settle(int, std::function<void()> done) {
    if (usable() && keyboard_) {
        keyboard_->settle(std::move(done));
    } else {
        done();
    }
}

std::optional<KeyRepeat> X11Events::keyRepeat() {
    if (!usable() || !keyboard_) return std::nullopt;
    auto rate = keyboard_->repeatRate();
    if (!rate) return std::nullopt;
    return KeyRepeat{std::chrono::milliseconds(rate->first),
                     std::chrono::milliseconds(rate->second)};
}

bool X11Events::combinationReserved(Key key, Modifiers modifiers) {
    if (!usable() || !keyboard_) return false;
    return keyboard_->combinationReserved(keysymForKey(key), modifierKeysyms(modifiers));
}

void X11Events::releaseAll() {
    releaseButtons();
    if (usable() && keyboard_) keyboard_->releaseAll();
}

}  // namespace ch::platform::x11
