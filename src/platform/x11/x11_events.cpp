#include "platform/x11/x11_events.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_keysyms.h"
#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {
namespace {

// NOTE: X has no private event state to create events from: XTest events change the one
// server-side state of the core devices, as a real device does. The source is an empty
// object, made only when events can be made at all.
class X11EventSource final : public EventSourceHandle {};

// The event types of the seam and what each one is on X: a button (0 for none) going down or
// up, or a motion.
struct PointerAction {
    unsigned button = 0;
    bool press = false;
    bool release = false;
};

constexpr unsigned kLeftButton = 1;
constexpr unsigned kMiddleButton = 2;
constexpr unsigned kRightButton = 3;
constexpr int kOtherButtonMiddle = 2;

std::optional<PointerAction> pointerAction(int type, int button) {
    switch (type) {
        case 1:
            return PointerAction{kLeftButton, true, false};
        case 2:
            return PointerAction{kLeftButton, false, true};
        case 3:
            return PointerAction{kRightButton, true, false};
        case 4:
            return PointerAction{kRightButton, false, true};
        case 5:   // moved
        case 6:   // left dragged
        case 7:   // right dragged
        case 27:  // other dragged
            return PointerAction{};
        case 25:
        case 26:
            // The other buttons: only the middle one, X's button 2.
            if (button != kOtherButtonMiddle) return std::nullopt;
            return PointerAction{kMiddleButton, type == 25, type == 26};
        default:
            return std::nullopt;
    }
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

std::shared_ptr<EventSourceHandle> X11Events::createSource() {
    if (!usable()) return nullptr;
    return std::make_shared<X11EventSource>();
}

std::optional<SyntheticEvent> X11Events::createMouseEvent(EventSourceHandle*, int type, Point point,
                                                          int button) {
    if (!usable() || !pointerAction(type, button)) return std::nullopt;
    return mouseEvent(type, point, button);
}

std::optional<SyntheticEvent> X11Events::createScrollEvent(EventSourceHandle*, int units,
                                                           int wheelCount, int32_t wheel1,
                                                           int32_t wheel2, int32_t wheel3) {
    if (!usable()) return std::nullopt;
    return scrollEvent(units, wheelCount, wheel1, wheel2, wheel3);
}

std::optional<SyntheticEvent> X11Events::createKeyEvent(EventSourceHandle*, uint16_t keyCode,
                                                        bool down) {
    if (!usable() || !keysymForKeyCode(keyCode)) return std::nullopt;
    return keyEvent(keyCode, down);
}

// NOTE: XTest cannot address a process. The events go to whatever window is under the
// pointer (buttons, wheel) or has the keyboard focus (keys) when the server handles them. For
// the pointer, the window at the point is looked up under a server grab and the events are
// sent within it, so the window that the check found is the one that gets them. A release
// needs no check: the server gives it to the window that took the press.
bool X11Events::postToPid(int pid, const SyntheticEvent& event) {
    if (!usable()) {
        diag("input: no display with XTest; the event is dropped");
        return true;
    }
    switch (event.kind) {
        case EventKind::mouse:
            return postMouse(pid, event);
        case EventKind::scroll:
            return postScroll(pid, event);
        case EventKind::key:
            postKey(event);
            return true;
    }
    return true;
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
    return pid > 0 && pointerOwnerAt(*connection_, static_cast<int>(std::floor(root.x)),
                                     static_cast<int>(std::floor(root.y))) == pid;
}

void X11Events::movePointer(Point global) {
    Point root = connection_->toRoot(global);
    XTestFakeMotionEvent(connection_->display(), connection_->screen(),
                         static_cast<int>(std::floor(root.x)), static_cast<int>(std::floor(root.y)),
                         CurrentTime);
}

bool X11Events::postMouse(int pid, const SyntheticEvent& event) {
    const auto action = pointerAction(event.mouseType, event.mouseButton);
    if (!action) return true;  // never created by this backend
    Display* dpy = connection_->display();
    ErrorTrap trap(*connection_);
    if (action->release) {
        XTestFakeButtonEvent(dpy, action->button, False, CurrentTime);
        pressedButtons_.erase(action->button);
        keyboard_->heldInput().buttonUp(action->button);
        keyboard_->heldInput().flush();
    } else {
        ServerGrab grab(dpy);
        if (!pointIsPids(pid, event.location)) {
            diag("pointer: the window at %.0f,%.0f is not pid %d's; nothing sent", event.location.x,
                 event.location.y, pid);
            return false;
        }
        // NOTE: X delivers button events to the window under the pointer, not at a position
        // the event carries, so the pointer goes to the point first.
        movePointer(event.location);
        // NOTE: X events carry no click count. Applications count clicks themselves: a second
        // press within their double-click time and distance is a double click, which is what
        // the back-to-back clicks of click states 2 and 3 give. Separate single clicks sent
        // that quickly at one spot read as a double click too, as they would from a user.
        if (action->press) {
            keyboard_->heldInput().buttonDown(action->button);
            XTestFakeButtonEvent(dpy, action->button, True, CurrentTime);
            pressedButtons_.insert(action->button);
        }
    }
    if (int error = trap.sync()) diag("pointer: %s", trap.describe(error).c_str());
    return true;
}

bool X11Events::postScroll(int pid, const SyntheticEvent& event) {
    Display* dpy = connection_->display();
    std::vector<WheelClicks> batches;
    for (const WheelClicks& axis : {verticalClicks(vertical_.clicks(event.wheel1)),
                                    horizontalClicks(horizontal_.clicks(event.wheel2))}) {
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
        if (!pointIsPids(pid, event.location)) {
            diag("scroll: the window at %.0f,%.0f is not pid %d's; %zu of %zu batches not sent",
                 event.location.x, event.location.y, pid, batches.size() - i, batches.size());
            return false;
        }
        movePointer(event.location);
        if (batches[i].count > 0) keyboard_->heldInput().buttonDown(batches[i].button);
        for (int64_t k = 0; k < batches[i].count; ++k) {
            XTestFakeButtonEvent(dpy, batches[i].button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, batches[i].button, False, CurrentTime);
        }
        keyboard_->heldInput().buttonUp(batches[i].button);
        keyboard_->heldInput().flush();
    }
    if (int error = trap.sync()) diag("scroll: %s", trap.describe(error).c_str());
    return true;
}

void X11Events::postKey(const SyntheticEvent& event) {
    if (!event.text.empty()) {
        // The press types the whole text, each character a press and release of its own; the
        // release that belongs to it has nothing left to do.
        if (event.keyDown && !keyboard_->typeText(event.text)) diag("type: the text was not sent");
        return;
    }
    auto keysym = keysymForKeyCode(event.keyCode);
    if (!keysym) return;
    // NOTE: X key events carry no modifier flags: the receiving application reads the
    // modifier state from the modifier keys that are down, so the flags become presses of
    // those keys around the main key.
    if (!keyboard_->key(*keysym, modifierKeysyms(event.flags), event.keyDown)) {
        diag("key: the key event was not sent");
    }
}

bool X11Events::beginTyping(std::u16string_view text) {
    return !usable() || !keyboard_ || keyboard_->beginTyping(text);
}

std::size_t X11Events::typingRoom(std::u16string_view text) {
    return usable() && keyboard_ ? keyboard_->typingRoom(text) : text.size();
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

bool X11Events::combinationReserved(uint16_t keyCode, uint64_t flags) {
    if (!usable() || !keyboard_) return false;
    auto keysym = keysymForKeyCode(keyCode);
    return keysym && keyboard_->combinationReserved(*keysym, modifierKeysyms(flags));
}

void X11Events::releaseAll() {
    releaseButtons();
    if (usable() && keyboard_) keyboard_->releaseAll();
}

}  // namespace ch::platform::x11
