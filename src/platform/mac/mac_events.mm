#include "platform/mac/mac_events.h"

#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>
#include <dispatch/dispatch.h>

#include <chrono>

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
// SyntheticEvent; the last copy releases it. (Should the pointer's own allocation fail, the
// deleter still runs.)
std::shared_ptr<void> own(CGEventRef event) {
    return std::shared_ptr<void>(event, [](void* native) { CFRelease(native); });
}

}  // namespace

std::shared_ptr<EventSourceHandle> MacEvents::createSource() {
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStatePrivate);
    if (!source) return nullptr;
    try {
        return std::make_shared<MacEventSource>(source);
    } catch (...) {
        CFRelease(source);
        throw;
    }
}

std::optional<SyntheticEvent> MacEvents::createMouseEvent(EventSourceHandle* source, int type,
                                                          Point point, int button) {
    SyntheticEvent e = mouseEvent(type, point, button);
    CGEventRef event =
        CGEventCreateMouseEvent(sourceOf(source), static_cast<CGEventType>(type),
                                CGPointMake(point.x, point.y), static_cast<CGMouseButton>(button));
    if (!event) return std::nullopt;
    e.native = own(event);
    return e;
}

std::optional<SyntheticEvent> MacEvents::createScrollEvent(EventSourceHandle* source, int units,
                                                           int wheelCount, int32_t wheel1,
                                                           int32_t wheel2, int32_t wheel3) {
    SyntheticEvent e = scrollEvent(units, wheelCount, wheel1, wheel2, wheel3);
    CGEventRef event =
        CGEventCreateScrollWheelEvent2(sourceOf(source), static_cast<CGScrollEventUnit>(units),
                                       static_cast<uint32_t>(wheelCount), wheel1, wheel2, wheel3);
    if (!event) return std::nullopt;
    e.native = own(event);
    return e;
}

std::optional<SyntheticEvent> MacEvents::createKeyEvent(EventSourceHandle* source, uint16_t keyCode,
                                                        bool down) {
    SyntheticEvent e = keyEvent(keyCode, down);
    CGEventRef event =
        CGEventCreateKeyboardEvent(sourceOf(source), static_cast<CGKeyCode>(keyCode), down);
    if (!event) return std::nullopt;
    e.native = own(event);
    return e;
}

bool MacEvents::postToPid(int pid, const SyntheticEvent& e) {
    // An event this backend did not create has nothing to post.
    auto event = static_cast<CGEventRef>(e.native.get());
    if (!event) return true;
    switch (e.kind) {
        case EventKind::mouse:
            CGEventSetIntegerValueField(event, kCGMouseEventClickState, e.clickState);
            break;
        case EventKind::scroll:
            CGEventSetLocation(event, CGPointMake(e.location.x, e.location.y));
            break;
        case EventKind::key:
            if (!e.text.empty()) {
                // Typed text: the application inserts these units instead of the key's own
                // character. Its flags stay as created.
                CGEventKeyboardSetUnicodeString(event, static_cast<UniCharCount>(e.text.size()),
                                                reinterpret_cast<const UniChar*>(e.text.data()));
            } else {
                // A key combination: exactly these modifiers; 0 clears any held one.
                CGEventSetFlags(event, static_cast<CGEventFlags>(e.flags));
            }
            break;
    }
    CGEventPostToPid(static_cast<pid_t>(pid), event);
    return true;
}

std::optional<Point> MacEvents::pointerLocation() {
    // An event made from no source carries the pointer's current place, in the global
    // coordinates the mouse events take.
    CGEventRef event = CGEventCreate(nullptr);
    if (!event) return std::nullopt;
    const CGPoint at = CGEventGetLocation(event);
    CFRelease(event);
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
