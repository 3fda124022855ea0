#include "platform/mac/mac_element_actions.h"

#import <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>

#include "platform/mac/mac_accessibility.h"
#include "platform/mac/mac_cf_owner.h"

namespace ch::platform::mac {
namespace {

AXUIElementRef axElement(const Element& element) {
    return static_cast<AXUIElementRef>(MacAccessibility::axElementOf(element));
}

ActionResult resultOf(AXError error) {
    if (error == kAXErrorSuccess) return ActionResult::done;
    if (error == kAXErrorInvalidUIElement) return ActionResult::gone;
    return ActionResult::unsupported;
}

bool settable(AXUIElementRef element, NSString* attribute) {
    Boolean can = false;
    return AXUIElementIsAttributeSettable(element, (__bridge CFStringRef)attribute, &can) ==
               kAXErrorSuccess &&
           can;
}

}  // namespace

bool MacElementActions::exists(const Element& element) {
    AXUIElementRef e = axElement(element);
    if (!e) return false;
    CFTypeRef role = nullptr;
    const AXError error = AXUIElementCopyAttributeValue(e, (__bridge CFStringRef) @"AXRole", &role);
    const CFOwner<CFTypeRef> owned(role);
    return error != kAXErrorInvalidUIElement;
}

bool MacElementActions::actionable(const Element& element) {
    AXUIElementRef e = axElement(element);
    if (!e) return false;
    CFArrayRef names = nullptr;
    const AXError error = AXUIElementCopyActionNames(e, &names);
    const CFOwner<CFArrayRef> owned(names);
    bool press = false;
    if (names && error == kAXErrorSuccess) {
        for (CFIndex i = 0; i < CFArrayGetCount(names) && !press; ++i) {
            press = CFEqual(CFArrayGetValueAtIndex(names, i), (__bridge CFStringRef) @"AXPress");
        }
    }
    if (press) return true;
    return settable(e, @"AXValue") || settable(e, @"AXFocused");
}

ActionResult MacElementActions::perform(const Element& element, ElementAction action,
                                        const std::string& value) {
    AXUIElementRef e = axElement(element);
    if (!e) return ActionResult::unsupported;
    switch (action) {
        case ElementAction::press:
            return resultOf(AXUIElementPerformAction(e, (__bridge CFStringRef) @"AXPress"));
        case ElementAction::showMenu:
            return resultOf(AXUIElementPerformAction(e, (__bridge CFStringRef) @"AXShowMenu"));
        case ElementAction::scrollTo:
            return resultOf(
                AXUIElementPerformAction(e, (__bridge CFStringRef) @"AXScrollToVisible"));
        case ElementAction::focus:
            return resultOf(AXUIElementSetAttributeValue(e, (__bridge CFStringRef) @"AXFocused",
                                                         kCFBooleanTrue));
        case ElementAction::setValue: {
            NSString* text = [[NSString alloc] initWithBytes:value.data()
                                                      length:value.size()
                                                    encoding:NSUTF8StringEncoding];
            if (!text) return ActionResult::unsupported;
            return resultOf(AXUIElementSetAttributeValue(e, (__bridge CFStringRef) @"AXValue",
                                                         (__bridge CFTypeRef)text));
        }
    }
    return ActionResult::unsupported;
}

}  // namespace ch::platform::mac
