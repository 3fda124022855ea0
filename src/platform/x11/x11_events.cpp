#include "platform/x11/x11_events.h"

#include <X11/extensions/XTest.h>

#include <cmath>

#include "platform/diagnostics.h"
#include "platform/x11/x11_keysyms.h"

namespace ch::platform::x11 {
namespace {

// NOTE: X has no private event state to create events from: XTest events change the one
// server-side state of the core devices, as a real device does. The source is an empty
// object, made only when events can be made at all.
class X11EventSource final : public EventSourceHandle {};

constexpr int kLeftDown = 1;
constexpr int kLeftUp = 2;
constexpr int kRightDown = 3;
constexpr int kRightUp = 4;
constexpr unsigned kLeftButton = 1;
constexpr unsigned kRightButton = 3;

}  // namespace

X11Events::X11Events(X11Connection* connection, MainLoop& loop) : connection_(connection) {
    if (connection_ && connection_->extensions().xtest) {
        keyboard_ = std::make_unique<X11Keyboard>(*connection_, loop);
    }
}

X11Events::~X11Events() = default;

bool X11Events::usable() const {
    return connection_ && connection_->alive() && connection_->extensions().xtest;
}

std::shared_ptr<EventSourceHandle> X11Events::createSource() {
    if (!usable()) return nullptr;
    return std::make_shared<X11EventSource>();
}

std::optional<SyntheticEvent> X11Events::createMouseEvent(EventSourceHandle*, int type, Point point,
                                                          int button) {
    if (!usable() || type < kLeftDown || type > kRightUp) return std::nullopt;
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

// NOTE: XTest cannot address a process. The events go to whatever window has the pointer or
// the keyboard focus when the server handles them; the shared guard has just checked that
// this is the frontmost allowed application, so `pid` is that application's. Between that
// check and the delivery another window can still come to the front, as on every platform;
// the window is a few Xlib requests wide.
void X11Events::postToPid(int, const SyntheticEvent& event) {
    if (!usable()) {
        diag("input: no display with XTest; the event is dropped");
        return;
    }
    switch (event.kind) {
        case EventKind::mouse:
            postMouse(event);
            break;
        case EventKind::scroll:
            postScroll(event);
            break;
        case EventKind::key:
            postKey(event);
            break;
    }
}

void X11Events::movePointer(Point global) {
    Point root = connection_->toRoot(global);
    XTestFakeMotionEvent(connection_->display(), connection_->screen(),
                         static_cast<int>(std::lround(root.x)),
                         static_cast<int>(std::lround(root.y)), CurrentTime);
}

void X11Events::postMouse(const SyntheticEvent& event) {
    bool press = event.mouseType == kLeftDown || event.mouseType == kRightDown;
    unsigned button = event.mouseType <= kLeftUp ? kLeftButton : kRightButton;
    ErrorTrap trap(*connection_);
    // NOTE: X delivers button events to the window under the pointer, not at a position the
    // event carries, so the pointer goes to the point first.
    if (press) movePointer(event.location);
    // NOTE: X events carry no click count. Applications count clicks themselves: a second
    // press within their double-click time and distance is a double click, which is what the
    // two back-to-back clicks of click state 2 give. Two separate single clicks sent that
    // quickly at one spot read as a double click too, as they would from a user.
    XTestFakeButtonEvent(connection_->display(), button, press ? True : False, CurrentTime);
    if (int error = trap.sync()) diag("click: %s", trap.describe(error).c_str());
}

void X11Events::postScroll(const SyntheticEvent& event) {
    ErrorTrap trap(*connection_);
    Display* dpy = connection_->display();
    movePointer(event.location);
    for (WheelClicks clicks : {verticalClicks(vertical_.clicks(event.wheel1)),
                               horizontalClicks(horizontal_.clicks(event.wheel2))}) {
        for (int64_t i = 0; i < clicks.count; ++i) {
            XTestFakeButtonEvent(dpy, clicks.button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, clicks.button, False, CurrentTime);
        }
    }
    if (int error = trap.sync()) diag("scroll: %s", trap.describe(error).c_str());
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
    if (usable() && keyboard_) keyboard_->releaseAll();
}

}  // namespace ch::platform::x11
