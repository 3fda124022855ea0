// The accessibility interface (HIServices) and what ApplicationServices brings with it, as far
// as the macOS backend uses them: written for the Linux compile check from Apple's public
// documentation.
#ifndef MAC_CHECK_APPLICATIONSERVICES_H
#define MAC_CHECK_APPLICATIONSERVICES_H

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives the compiler the types and calls with which a process reads, changes and acts on the user
// interface elements of another application. Element references come from the create calls or from
// copied attributes; calls on an element answer with an AXError and put what they read behind a
// pointer. A normal compile sees plain declarations. Under the analyser the three copy calls get
// small bodies that fetch their result from functions marked as returning an owned reference,
// which lets a missing release be found.
typedef const struct CF_BRIDGED_TYPE(id) __AXUIElement* AXUIElementRef;
typedef const struct CF_BRIDGED_TYPE(id) __AXValue* AXValueRef;

// Success is zero and the listed failures are negative, so a result has to be compared with
// kAXErrorSuccess; used as a condition, it would be true on failure.
typedef CF_ENUM(int32_t, AXError) {
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorNotImplemented = -25208,
    kAXErrorAPIDisabled = -25211,
    kAXErrorNoValue = -25212,
};

// The tag says which C type valuePtr must point to in AXValueGetValue: kAXValueTypeCGPoint needs a
// CGPoint, kAXValueTypeCFRange a CFRange. The pointer is void, so the compiler can't catch a
// mismatch.
typedef CF_ENUM(uint32_t, AXValueType) {
    kAXValueTypeCGPoint = 1,
    kAXValueTypeCGSize = 2,
    kAXValueTypeCGRect = 3,
    kAXValueTypeCFRange = 4,
    kAXValueTypeAXError = 5,
    kAXValueTypeIllegal = 0,
};

Boolean AXIsProcessTrusted(void);
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
extern CFStringRef kAXTrustedCheckOptionPrompt;

CFTypeID AXUIElementGetTypeID(void);
AXUIElementRef AXUIElementCreateApplication(pid_t pid) CF_RETURNS_RETAINED;
AXUIElementRef AXUIElementCreateSystemWide(void) CF_RETURNS_RETAINED;
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);
AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value);
AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute,
                                       Boolean* settable);
#ifndef __clang_analyzer__
AXError AXUIElementCopyActionNames(AXUIElementRef element, CFArrayRef* names);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value);
AXError AXUIElementCopyElementAtPosition(AXUIElementRef application, float x, float y,
                                         AXUIElementRef* element);
#else
// The analyser follows owned references through return values only. For it, the two copies
// are modelled as what they document: on success the out parameter holds one reference that
// the caller must release; on failure it may hold one as well.
CFTypeRef MacCheckCopiedValue(void) CF_RETURNS_RETAINED;
AXUIElementRef MacCheckCopiedElement(void) CF_RETURNS_RETAINED;
// Has no body, so the analyser must allow for every result and follows the caller down both its
// success and its failure path.
AXError MacCheckCopyResult(void);
CFArrayRef MacCheckCopiedNames(void) CF_RETURNS_RETAINED;
// The out parameter is written before the result is known, so a caller that returns early on an
// error while still holding the reference is reported as leaking. The pointer is written through
// without a check and must not be null.
static inline AXError AXUIElementCopyActionNames(AXUIElementRef element, CFArrayRef* names) {
    (void)element;
    *names = MacCheckCopiedNames();
    return MacCheckCopyResult();
}
static inline AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                                    CFTypeRef* value) {
    (void)element;
    (void)attribute;
    *value = MacCheckCopiedValue();
    return MacCheckCopyResult();
}
static inline AXError AXUIElementCopyElementAtPosition(AXUIElementRef application, float x, float y,
                                                       AXUIElementRef* element) {
    (void)application;
    (void)x;
    (void)y;
    *element = MacCheckCopiedElement();
    return MacCheckCopyResult();
}
#endif
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value);

CFTypeID AXValueGetTypeID(void);
AXValueType AXValueGetType(AXValueRef value);
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

#ifdef __cplusplus
}
#endif

#endif
