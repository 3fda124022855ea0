// Core Graphics and Quartz event services, as far as the macOS backend uses them: written
// for the Linux compile check from Apple's public documentation. On macOS CGPoint, CGSize and
// CGRect are the very types NSPoint, NSSize and NSRect; here they are made the same types as
// GNUstep's.
#ifndef MAC_CHECK_COREGRAPHICS_H
#define MAC_CHECK_COREGRAPHICS_H

#include <CoreFoundation/CoreFoundation.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#import <Foundation/NSGeometry.h>

// Describes drawing, input events and the window list to the compiler, with geometry taken from
// GNUstep so that points and rectangles pass between both worlds without conversion. Images are
// made by creating a bitmap context, drawing into it and copying an image out. Events are created
// from a source, adjusted with the setters and posted to a process id. The window list comes as an
// array of dictionaries read through the key constants. Objects from the create and copy calls
// belong to the caller.
typedef NSPoint CGPoint;
typedef NSSize CGSize;
typedef NSRect CGRect;

#ifdef __cplusplus
extern "C" {
#endif

extern const CGPoint CGPointZero;
extern const CGSize CGSizeZero;
// Not the same as a rectangle of zeros: a union with CGRectNull gives the other rectangle, which
// makes it the right start for collecting bounds. Starting from zeros would pull the origin into
// the result.
extern const CGRect CGRectNull;
static inline CGPoint CGPointMake(CGFloat x, CGFloat y) {
    CGPoint p;
    p.x = x;
    p.y = y;
    return p;
}
// Stores width and height as they are given; a negative size is neither refused nor turned round.
static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    CGRect r;
    r.origin.x = x;
    r.origin.y = y;
    r.size.width = width;
    r.size.height = height;
    return r;
}
bool CGRectIntersectsRect(CGRect rect1, CGRect rect2);
// The smallest rectangle round both: {0, 0, 10, 10} and {20, 0, 10, 10} give {0, 0, 30, 10},
// including the gap between them.
CGRect CGRectUnion(CGRect r1, CGRect r2);

typedef uint32_t CGWindowID;
typedef uint32_t CGDirectDisplayID;

// ---- Colours, colour spaces, images and bitmap contexts

typedef struct CF_BRIDGED_TYPE(id) CGColor* CGColorRef;
typedef struct CF_BRIDGED_TYPE(id) CGColorSpace* CGColorSpaceRef;
typedef struct CF_BRIDGED_TYPE(id) CGImage* CGImageRef;
typedef struct CF_BRIDGED_TYPE(id) CGContext* CGContextRef;

CGColorRef CGColorCreateGenericGray(CGFloat gray, CGFloat alpha) CF_RETURNS_RETAINED;
CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue,
                                   CGFloat alpha) CF_RETURNS_RETAINED;
// Ends the reference from either colour create call. Unlike CFRelease, the CG release functions
// accept null.
void CGColorRelease(CGColorRef color);

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) CF_RETURNS_RETAINED;
void CGColorSpaceRelease(CGColorSpaceRef space);

// Says where alpha sits in a pixel and whether the colours are already multiplied by it. With
// premultiplied alpha last, red at half opacity is stored as 128, 0, 0, 128 and not 255, 0, 0,
// 128.
typedef CF_ENUM(uint32_t, CGImageAlphaInfo) {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
};
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
void CGImageRelease(CGImageRef image);

// With null data the context makes its own memory; otherwise the buffer must hold height *
// bytesPerRow bytes and outlive the context. Four 8-bit components at 200 by 100 need 800 bytes a
// row and 80000 in all.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space,
                                   uint32_t bitmapInfo) CF_RETURNS_RETAINED;
CGImageRef CGBitmapContextCreateImage(CGContextRef context) CF_RETURNS_RETAINED;
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color);
void CGContextFillRect(CGContextRef c, CGRect rect);
void CGContextRelease(CGContextRef c);

// ---- Screen recording access

bool CGPreflightScreenCaptureAccess(void);
// May put a question to the user, whereas the preflight call only reports the present state.
bool CGRequestScreenCaptureAccess(void);

// ---- Quartz events

typedef struct CF_BRIDGED_TYPE(id) __CGEvent* CGEventRef;
typedef struct CF_BRIDGED_TYPE(id) __CGEventSource* CGEventSourceRef;

typedef CF_ENUM(int32_t, CGEventSourceStateID) {
    kCGEventSourceStatePrivate = -1,
    kCGEventSourceStateCombinedSessionState = 0,
    kCGEventSourceStateHIDSystemState = 1,
};
// Left and right buttons have types of their own for down, up and drag. Further buttons share 25
// to 27, and there only the button number tells them apart.
typedef CF_ENUM(uint32_t, CGEventType) {
    kCGEventNull = 0,
    kCGEventLeftMouseDown = 1,
    kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3,
    kCGEventRightMouseUp = 4,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventRightMouseDragged = 7,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventFlagsChanged = 12,
    kCGEventScrollWheel = 22,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
    kCGEventOtherMouseDragged = 27,
};
typedef CF_ENUM(uint32_t, CGMouseButton) {
    kCGMouseButtonLeft = 0,
    kCGMouseButtonRight = 1,
    kCGMouseButtonCenter = 2,
};
typedef CF_ENUM(uint32_t, CGScrollEventUnit) {
    kCGScrollEventUnitPixel = 0,
    kCGScrollEventUnitLine = 1,
};
// The click state counts the clicks of a series: both events of a double click's second click
// carry 2. Two pairs that each carry 1 are two single clicks.
typedef CF_ENUM(uint32_t, CGEventField) {
    kCGMouseEventNumber = 0,
    kCGMouseEventClickState = 1,
    kCGKeyboardEventAutorepeat = 8,
    kCGMouseEventWindowUnderMousePointer = 91,
    kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent = 92,
};
// Modifiers held during an event, combined with OR: shift and command give 0x00020000 | 0x00100000
// = 0x00120000.
typedef CF_OPTIONS(uint64_t, CGEventFlags) {
    kCGEventFlagMaskShift = 0x00020000,
    kCGEventFlagMaskControl = 0x00040000,
    kCGEventFlagMaskAlternate = 0x00080000,
    kCGEventFlagMaskCommand = 0x00100000,
};
typedef uint16_t CGKeyCode;

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) CF_RETURNS_RETAINED;
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton) CF_RETURNS_RETAINED;
// wheelCount says how many of the three wheel values are used, so wheel2 has no effect while the
// count is 1.
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3) CF_RETURNS_RETAINED;
// One event is one half of a key stroke; a full stroke takes a second event with keyDown false.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey,
                                      bool keyDown) CF_RETURNS_RETAINED;
// The length counts UTF-16 units, so a character beyond U+FFFF counts as two.
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventSetLocation(CGEventRef event, CGPoint location);
// A new event made with a null source carries the current pointer position, which
// CGEventGetLocation then reads.
CGEventRef CGEventCreate(CGEventSourceRef source) CF_RETURNS_RETAINED;
CGPoint CGEventGetLocation(CGEventRef event);
// Returns nothing, so the caller can't learn from it whether the event arrived.
void CGEventPostToPid(pid_t pid, CGEventRef event);
void CGEventSetType(CGEventRef event, CGEventType type);
CGEventSourceRef CGEventCreateSourceFromEvent(CGEventRef event) CF_RETURNS_RETAINED;

// ---- Window list

typedef CF_OPTIONS(uint32_t, CGWindowListOption) {
    // Zero, so it can't be tested for with a bitwise AND; it means that none of the limiting
    // options is set.
    kCGWindowListOptionAll = 0,
    kCGWindowListOptionOnScreenOnly = 1 << 0,
    kCGWindowListOptionOnScreenAboveWindow = 1 << 1,
    kCGWindowListOptionOnScreenBelowWindow = 1 << 2,
    kCGWindowListOptionIncludingWindow = 1 << 3,
    kCGWindowListExcludeDesktopElements = 1 << 4,
};
#define kCGNullWindowID ((CGWindowID)0)
// The dictionaries and their values belong to the returned array, so whatever is needed later must
// be copied or retained before the array is released.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option,
                                      CGWindowID relativeToWindow) CF_RETURNS_RETAINED;
extern const CFStringRef kCGWindowNumber;
extern const CFStringRef kCGWindowLayer;
// Its value is itself a dictionary, which CGRectMakeWithDictionaryRepresentation turns into a
// rectangle.
extern const CFStringRef kCGWindowBounds;
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowName;
// On false the rectangle must not be used.
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);
// The left and top edges count as inside and the far edges do not: {0, 0, 10, 10} contains (0, 0)
// but not (10, 10).
bool CGRectContainsPoint(CGRect rect, CGPoint point);

#ifdef __cplusplus
}
#endif

#endif
