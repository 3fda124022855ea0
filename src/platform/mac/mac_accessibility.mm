#include "platform/mac/mac_accessibility.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>
#import <Foundation/Foundation.h>

#include <memory>
#include <string>

#include "platform/ax_attributes.h"
#include "platform/mac/mac_cf_owner.h"
#include "platform/text.h"

namespace ch::platform::mac {
namespace {

// One AXUIElement reference. It owns exactly one retain of the element, taken over from the
// create or copy call that produced it (or from an explicit CFRetain), and gives it back when
// the last Element copy goes.
class MacElementRef final : public ElementRef {
  public:
    explicit MacElementRef(AXUIElementRef element) : element_(element) {}
    ~MacElementRef() override { CFRelease(element_); }
    MacElementRef(const MacElementRef&) = delete;
    MacElementRef& operator=(const MacElementRef&) = delete;

    bool equals(const ElementRef& other) const override {
        const auto* o = dynamic_cast<const MacElementRef*>(&other);
        return o && CFEqual(element_, o->element_);
    }
    std::size_t hash() const override { return CFHash(element_); }
    AXUIElementRef get() const { return element_; }

  private:
    AXUIElementRef element_;
};

// Wraps an element whose one reference the caller owns; ownership passes to the Element.
Element adopt(AXUIElementRef element) {
    CFOwner<AXUIElementRef> owned(element);
    Element adopted(std::make_shared<const MacElementRef>(element));
    (void)owned.release();  // the Element's now
    return adopted;
}

AXUIElementRef elementOf(const Element& element) {
    const auto* ref = element.as<MacElementRef>();
    return ref ? ref->get() : nullptr;
}

std::string stringOf(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    if (length > 0) {
        CFStringGetCharacters(text, CFRangeMake(0, length),
                              reinterpret_cast<UniChar*>(units.data()));
    }
    // UTF-16 from an application may hold a lone surrogate; it becomes U+FFFD.
    return utf16ToUtf8(units);
}

// Translates a borrowed attribute value; nothing here keeps `value` beyond the call except an
// element, which takes its own reference.
AttrValue convert(CFTypeRef value) {
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return stringOf(static_cast<CFStringRef>(value));
    if (type == CFBooleanGetTypeID()) {
        return AttrValue(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0);
    }
    if (type == CFNumberGetTypeID()) {
        double number = 0;
        if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number)) {
            return {};
        }
        return number;
    }
    if (type == AXUIElementGetTypeID()) {
        CFRetain(value);
        return adopt(static_cast<AXUIElementRef>(value));
    }
    if (type == AXValueGetTypeID()) {
        const auto boxed = static_cast<AXValueRef>(value);
        CGPoint point = CGPointZero;
        if (AXValueGetValue(boxed, kAXValueTypeCGPoint, &point)) return Point{point.x, point.y};
        CGSize size = CGSizeZero;
        if (AXValueGetValue(boxed, kAXValueTypeCGSize, &size)) {
            return Size{size.width, size.height};
        }
        return {};
    }
    if (type == CFArrayGetTypeID()) {
        const auto array = static_cast<CFArrayRef>(value);
        const CFIndex count = CFArrayGetCount(array);
        AttrArray items;
        items.reserve(static_cast<std::size_t>(count));
        for (CFIndex i = 0; i < count; ++i) {
            const void* item = CFArrayGetValueAtIndex(array, i);
            items.push_back(item ? convert(item) : AttrValue());
        }
        return items;
    }
    // URLs, attributed strings, dictionaries and the like have no form in AttrValue.
    return {};
}

// Electron applications build their accessibility tree only for an assistive application
// they recognise, or once asked to with this attribute; others do not know it.
bool isElectron(int pid) {
    NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    NSString* bundle = [[app bundleURL] path];
    if (!bundle) return false;
    NSString* framework =
        [bundle stringByAppendingPathComponent:@"Contents/Frameworks/Electron Framework.framework"];
    return [[NSFileManager defaultManager] fileExistsAtPath:framework];
}

}  // namespace

MacAccessibility::MacAccessibility() {
    AXUIElementRef systemWide = AXUIElementCreateSystemWide();
    if (!systemWide) return;
    // On the system-wide element the timeout is the whole process's (AXUIElement.h); a
    // failure leaves the system's default.
    (void)AXUIElementSetMessagingTimeout(systemWide, kProcessTimeoutSeconds);
    systemWide_ = systemWide;
}

MacAccessibility::~MacAccessibility() {
    const CFOwner<CFTypeRef> systemWide(systemWide_);
}

Element MacAccessibility::applicationElement(int pid) {
    AXUIElementRef app = AXUIElementCreateApplication(pid);
    if (!app) return Element();
    if (exposed_.insert(pid).second && isElectron(pid)) {
        (void)AXUIElementSetAttributeValue(app, (__bridge CFStringRef) @"AXManualAccessibility",
                                           kCFBooleanTrue);
    }
    return adopt(app);
}

void MacAccessibility::setMessagingTimeout(const Element& element, float seconds) {
    AXUIElementRef ax = elementOf(element);
    if (ax) (void)AXUIElementSetMessagingTimeout(ax, seconds);
}

AttrValue MacAccessibility::attribute(const Element& element, const std::string& name) {
    AXUIElementRef ax = elementOf(element);
    if (!ax) return {};
    NSString* attribute = [[NSString alloc] initWithBytes:name.data()
                                                   length:name.size()
                                                 encoding:NSUTF8StringEncoding];
    if (!attribute) return {};
    CFTypeRef value = nullptr;
    const AXError error =
        AXUIElementCopyAttributeValue(ax, (__bridge CFStringRef)attribute, &value);
    // A failed copy may still have produced something; it is not ours to keep.
    const CFOwner<CFTypeRef> owned(value);
    if (error != kAXErrorSuccess || !value) return {};
    return convert(value);
}

NodeRecord MacAccessibility::read(const Element& element, Fields fields) {
    return readByAttribute(fields, [&](const char* name) { return attribute(element, name); });
}

std::optional<Element> MacAccessibility::focusedElement(const Element& application) {
    return elementIn(attribute(application, "AXFocusedUIElement"));
}

std::optional<HitOwner> MacAccessibility::hitTest(float x, float y) {
    auto systemWide = static_cast<AXUIElementRef>(systemWide_);
    if (!systemWide) return std::nullopt;
    AXUIElementRef hit = nullptr;
    const AXError error = AXUIElementCopyElementAtPosition(systemWide, x, y, &hit);
    if (error != kAXErrorSuccess) {
        const CFOwner<AXUIElementRef> refused(hit);
        return std::nullopt;
    }
    if (!hit) return std::nullopt;
    // Held until the owner is read, then let go with the Element.
    const Element element = adopt(hit);
    HitOwner owner;
    pid_t pid = 0;
    if (AXUIElementGetPid(elementOf(element), &pid) == kAXErrorSuccess) {
        owner.pid = static_cast<int>(pid);
    }
    return owner;
}

bool MacAccessibility::secureEventInputEnabled() {
    return IsSecureEventInputEnabled();
}

bool MacAccessibility::showing(const Element& element) {
    // The menu bar's menus are in the tree while closed, every item of them: a closed one is
    // an AXMenu under a menu bar item that is not selected (open). Everything else counts as
    // shown, as the system reports no such state for it.
    const AttrValue role = attribute(element, "AXRole");
    const auto* name = std::get_if<std::string>(&role.v);
    if (!name || *name != "AXMenu") return true;
    const AttrValue parent = attribute(element, "AXParent");
    const Element* item = parent.element();
    if (!item || !item->valid()) return true;
    const AttrValue itemRole = attribute(*item, "AXRole");
    const auto* itemName = std::get_if<std::string>(&itemRole.v);
    if (!itemName || *itemName != "AXMenuBarItem") return true;
    const AttrValue selected = attribute(*item, "AXSelected");
    const bool* open = selected.boolean();
    return open && *open;
}

bool MacAccessibility::offersAccessibility(const Element&) {
    // Every application answers the accessibility interface; one whose focus cannot be read
    // now is not told apart from one that offers nothing.
    return true;
}

const void* MacAccessibility::axElementOf(const Element& element) {
    return elementOf(element);
}

}  // namespace ch::platform::mac
