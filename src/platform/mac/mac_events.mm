#include "platform/mac/mac_events.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>
#include <dispatch/dispatch.h>

#include <chrono>
#include <thread>
#include <variant>
#include <vector>

#include "platform/mac/mac_cf_owner.h"
#include "platform/mac/mac_keys.h"

namespace ch::platform::mac {
namespace {

// Owns the one reference of a private-state event source.
class MacEventSource final : public EventSourceHandle {
  public:
    explicit MacEventSource(CGEventSourceRef source) : source_(source) {}
    ~MacEventSource() override { CFRelease(source_); }
    MacEventSource(const MacEventSource&) = delete;
    MacEventSource& operator=(const MacEventSource&) = delete;
    CGEventSourceRef get() const { return source_; }

  private:
    CGEventSourceRef source_;
};

// Events are created without a source when none could be made.
CGEventSourceRef sourceOf(EventSourceHandle* handle) {
    auto* source = dynamic_cast<MacEventSource*>(handle);
    return source ? source->get() : nullptr;
}

// Ownership of the created event passes to the returned pointer, shared by every copy of the
// made event; the last copy releases it. (Should the pointer's own allocation fail, the
// deleter still runs.)
std::shared_ptr<void> own(CGEventRef event) {
    return std::shared_ptr<void>(event, [](void* native) { CFRelease(native); });
}

// A real click's button stays down for a moment; some applications take a press and release
// that arrive together for no click at all.
constexpr std::chrono::milliseconds kPressToRelease{20};

// The Quartz event type and button of a pointer event.
CGMouseButton buttonOf(PointerButton button) {
    switch (button) {
        case PointerButton::left:
            return kCGMouseButtonLeft;
        case PointerButton::right:
            return kCGMouseButtonRight;
        case PointerButton::middle:
            return kCGMouseButtonCenter;
    }
    return kCGMouseButtonLeft;
}

CGEventType typeOf(const PointerInput& e) {
    switch (e.action) {
        case PointerAction::move:
            return kCGEventMouseMoved;
        case PointerAction::press:
            return e.button == PointerButton::left    ? kCGEventLeftMouseDown
                   : e.button == PointerButton::right ? kCGEventRightMouseDown
                                                      : kCGEventOtherMouseDown;
        case PointerAction::release:
            return e.button == PointerButton::left    ? kCGEventLeftMouseUp
                   : e.button == PointerButton::right ? kCGEventRightMouseUp
                                                      : kCGEventOtherMouseUp;
        case PointerAction::drag:
            return e.button == PointerButton::left    ? kCGEventLeftMouseDragged
                   : e.button == PointerButton::right ? kCGEventRightMouseDragged
                                                      : kCGEventOtherMouseDragged;
    }
    return kCGEventMouseMoved;
}

// A motion carries the left button, as the window server's own moves do.
CGMouseButton motionButton(const PointerInput& e) {
    return e.action == PointerAction::move ? kCGMouseButtonLeft : buttonOf(e.button);
}

// The window of `pid` under `point`, as the window server would name it in a real event:
// the frontmost on-screen window there, when it is that application's; 0 otherwise.
int64_t windowUnder(CGPoint point, int pid) {
    const CFOwner<CFArrayRef> list(CGWindowListCopyWindowInfo(
        static_cast<CGWindowListOption>(kCGWindowListOptionOnScreenOnly |
                                        kCGWindowListExcludeDesktopElements),
        kCGNullWindowID));
    CFArrayRef windows = list.get();
    if (!windows) return 0;
    int64_t found = 0;
    const CFIndex count = CFArrayGetCount(windows);
    for (CFIndex i = 0; i < count; ++i) {
        auto info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(windows, i));
        auto bounds = static_cast<CFDictionaryRef>(CFDictionaryGetValue(info, kCGWindowBounds));
        CGRect frame = CGRectNull;
        if (!bounds || !CGRectMakeWithDictionaryRepresentation(bounds, &frame)) continue;
        if (!CGRectContainsPoint(frame, point)) continue;
        int32_t owner = 0;
        int64_t number = 0;
        auto ownerValue = static_cast<CFNumberRef>(CFDictionaryGetValue(info, kCGWindowOwnerPID));
        auto numberValue = static_cast<CFNumberRef>(CFDictionaryGetValue(info, kCGWindowNumber));
        if (ownerValue && numberValue &&
            CFNumberGetValue(ownerValue, kCFNumberSInt32Type, &owner) && owner == pid &&
            CFNumberGetValue(numberValue, kCFNumberSInt64Type, &number)) {
            found = number;
        }
        break;
    }
    return found;
}

// The current ASCII-capable layout (the one shortcuts are typed on): the key code of each
// letter and digit its keys type with no modifier. Only the main block of keys is asked
// (codes below 51), so a keypad digit never stands for the digit row. Empty when the layout
// cannot be read; the positions then stay as they are.
mac::KeyLayout currentLayout() {
    mac::KeyLayout layout;
    const CFOwner<TISInputSourceRef> owned(TISCopyCurrentASCIICapableKeyboardLayoutInputSource());
    TISInputSourceRef source = owned.get();
    if (!source) return layout;
    auto data =
        static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
    const auto* keys =
        data ? reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data)) : nullptr;
    if (keys) {
        const UInt32 keyboard = LMGetKbdType();
        for (UInt16 code = 0; code < 51; ++code) {
            UInt32 deadKeys = 0;
            UniChar text[4] = {};
            UniCharCount length = 0;
            if (UCKeyTranslate(keys, code, kUCKeyActionDisplay, 0, keyboard,
                               kUCKeyTranslateNoDeadKeysMask, &deadKeys, 4, &length,
                               text) != noErr ||
                length != 1) {
                continue;
            }
            const char16_t c = text[0];
            const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
            if (letterOrDigit && !layout.contains(c)) layout[c] = code;
        }
    }
    return layout;
}

// Posts one translated key event, made from the same source as the seam's event.
void postStroke(int pid, CGEventSourceRef source, const mac::KeyStroke& stroke) {
    const CFOwner<CGEventRef> owned(
        CGEventCreateKeyboardEvent(source, static_cast<CGKeyCode>(stroke.keyCode), stroke.down));
    CGEventRef event = owned.get();
    if (!event) return;
    if (stroke.modifier) CGEventSetType(event, kCGEventFlagsChanged);
    if (stroke.autorepeat) CGEventSetIntegerValueField(event, kCGKeyboardEventAutorepeat, 1);
    if (!stroke.text.empty()) {
        // Typed text: the application inserts these units instead of the key's own character.
        // Its flags stay as created.
        CGEventKeyboardSetUnicodeString(event, static_cast<UniCharCount>(stroke.text.size()),
                                        reinterpret_cast<const UniChar*>(stroke.text.data()));
    } else {
        // Exactly these modifiers; 0 clears any held one.
        CGEventSetFlags(event, static_cast<CGEventFlags>(stroke.flags));
    }
    CGEventPostToPid(static_cast<pid_t>(pid), event);
}

}  // namespace

std::shared_ptr<EventSourceHandle> MacEvents::createSource() {
    CFOwner<CGEventSourceRef> source(CGEventSourceCreate(kCGEventSourceStatePrivate));
    if (!source) return nullptr;
    auto handle = std::make_shared<MacEventSource>(source.get());
    (void)source.release();  // the handle's now
    return handle;
}

std::optional<MadeEvent> MacEvents::make(EventSourceHandle* handle, const Input& input) {
    CGEventSourceRef source = sourceOf(handle);
    CGEventRef event = nullptr;
    if (const auto* p = std::get_if<PointerInput>(&input)) {
        event = CGEventCreateMouseEvent(source, typeOf(*p), CGPointMake(p->at.x, p->at.y),
                                        motionButton(*p));
    } else if (const auto* s = std::get_if<ScrollInput>(&input)) {
        // Pixels on two wheels: wheel 1 is the vertical axis, wheel 2 the horizontal one.
        event = CGEventCreateScrollWheelEvent2(source, kCGScrollEventUnitPixel, 2, s->vertical,
                                               s->horizontal, 0);
    } else if (const auto* k = std::get_if<KeyInput>(&input)) {
        event = CGEventCreateKeyboardEvent(source, static_cast<CGKeyCode>(mac::keyCode(k->key)),
                                           k->down);
    } else if (const auto* t = std::get_if<TextInput>(&input)) {
        event =
            CGEventCreateKeyboardEvent(source, static_cast<CGKeyCode>(mac::kTextKeyCode), t->down);
    }
    if (!event) return std::nullopt;
    return MadeEvent{input, own(event)};
}

Delivery MacEvents::post(int pid, const MadeEvent& e) {
    // An event this backend did not make has nothing to post.
    auto event = static_cast<CGEventRef>(e.native.get());
    if (!event) return Delivery::failed;
    if (const auto* p = std::get_if<PointerInput>(&e.input)) {
        CGEventSetIntegerValueField(event, kCGMouseEventClickState, p->clickCount);
        // An event posted to a process names no window by itself; some applications
        // (Chromium's) drop a mouse event that does not say which of their windows it is
        // for, as one from the window server would.
        const CGPoint at = CGPointMake(p->at.x, p->at.y);
        if (const int64_t window = windowUnder(at, pid)) {
            CGEventSetIntegerValueField(event, kCGMouseEventWindowUnderMousePointer, window);
            CGEventSetIntegerValueField(
                event, kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent, window);
        }
        if (p->action == PointerAction::release) {
            const auto since = std::chrono::steady_clock::now() - lastPress_;
            if (since < kPressToRelease) std::this_thread::sleep_for(kPressToRelease - since);
        }
        CGEventPostToPid(static_cast<pid_t>(pid), event);
        if (p->action == PointerAction::press) lastPress_ = std::chrono::steady_clock::now();
        return Delivery::sent;
    }
    if (const auto* s = std::get_if<ScrollInput>(&e.input)) {
        CGEventSetLocation(event, CGPointMake(s->at.x, s->at.y));
        CGEventPostToPid(static_cast<pid_t>(pid), event);
        return Delivery::sent;
    }
    const CFOwner<CGEventSourceRef> source(CGEventCreateSourceFromEvent(event));
    std::vector<mac::KeyStroke> strokes;
    if (const auto* k = std::get_if<KeyInput>(&e.input)) {
        // A combination is meant by its characters: looked up on the layout.
        const mac::KeyLayout layout = currentLayout();
        strokes = mac::keyStrokes(*k, &layout);
    } else if (const auto* t = std::get_if<TextInput>(&e.input)) {
        strokes = mac::textStrokes(*t);
    }
    for (const auto& stroke : strokes) postStroke(pid, source.get(), stroke);
    return Delivery::sent;
}

std::optional<KeyRepeat> MacEvents::keyRepeat() {
    // The user's settings (Keyboard: Key repeat rate, Delay until repeat), in seconds.
    const auto toNanoseconds = [](NSTimeInterval seconds) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds > 0 ? seconds : 0.1));
    };
    return KeyRepeat{toNanoseconds([NSEvent keyRepeatDelay]),
                     toNanoseconds([NSEvent keyRepeatInterval])};
}

std::optional<Point> MacEvents::pointerLocation() {
    // An event made from no source carries the pointer's current place, in the global
    // coordinates the mouse events take.
    const CFOwner<CGEventRef> event(CGEventCreate(nullptr));
    if (!event) return std::nullopt;
    const CGPoint at = CGEventGetLocation(event.get());
    return Point{at.x, at.y};
}

// NOTE: an application takes posted events and accessibility requests on its main thread in
// no order that the sender can see, and has no ping to answer: a short pause lets it act on a
// key that moves the focus before the focus is read again.
void MacEvents::settle(int, std::function<void()> done) {
    constexpr std::chrono::nanoseconds kSettlePause = std::chrono::milliseconds(50);
    auto callback = std::make_shared<std::function<void()>>(std::move(done));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kSettlePause.count()),
                   dispatch_get_main_queue(), ^{
                     (*callback)();
                   });
}

}  // namespace ch::platform::mac
