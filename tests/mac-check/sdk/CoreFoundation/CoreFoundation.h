// Core Foundation, as far as the macOS backend uses it: written for the Linux compile check
// from Apple's public documentation. Reference types are bridged like Apple's, and create and
// copy calls are marked as returning a reference the caller owns, so the analyser can follow
// them.
#ifndef MAC_CHECK_COREFOUNDATION_H
#define MAC_CHECK_COREFOUNDATION_H

#include <stdbool.h>
#include <stdint.h>

// Supplies the base that the other framework headers here build on: ownership and bridging
// attributes, the enum macros, the reference types and the calls on strings, numbers, arrays and
// dictionaries. A value from a collection arrives as an untyped pointer; its type id is compared
// with that of the expected type before it is cast and read. References from calls marked
// CF_RETURNS_RETAINED belong to the caller, who ends them with CFRelease.
#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))
#define CF_RETURNS_NOT_RETAINED __attribute__((cf_returns_not_retained))
#define CF_CONSUMED __attribute__((cf_consumed))
#define CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))
// The typedef written before the macro attaches to the forward declaration, and the braces after
// it complete the last enum. CF_ENUM(int32_t, AXError) thus declares enum AXError with int32_t
// beneath it, makes AXError a type name, and then opens the enumerator list.
#define CF_ENUM(type, name) \
    enum name : type;       \
    typedef enum name name; \
    enum name : type
// Flags are ordinary enums here, so in C++ the OR of two of them is an integer and needs a cast
// back to the flag type.
#define CF_OPTIONS(type, name) CF_ENUM(type, name)

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef unsigned short UniChar;
typedef unsigned long UniCharCount;
typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;

// Any object pointer converts to this silently, so the compiler can't check the cast back;
// CFGetTypeID is the check at run time.
typedef const void* CFTypeRef;
typedef const struct CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;
typedef const struct CF_BRIDGED_TYPE(NSArray) __CFArray* CFArrayRef;
typedef const struct CF_BRIDGED_TYPE(NSDictionary) __CFDictionary* CFDictionaryRef;
typedef const struct CF_BRIDGED_TYPE(NSNumber) __CFBoolean* CFBooleanRef;
typedef const struct CF_BRIDGED_TYPE(NSNumber) __CFNumber* CFNumberRef;
typedef const struct CF_BRIDGED_TYPE(NSError) __CFError* CFErrorRef;
// Points to the same struct as CFStringRef but without const, so a mutable string can be passed
// where a CFStringRef is wanted, but not the reverse.
typedef struct __attribute__((objc_bridge_mutable(NSMutableString))) __CFString* CFMutableStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct CF_BRIDGED_TYPE(NSLocale) __CFLocale* CFLocaleRef;

// A start and a count, not a start and an end: {2, 3} covers indices 2, 3 and 4.
typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range = {location, length};
    return range;
}

CFTypeRef CFRetain(CFTypeRef cf);
// Core Foundation stops the process on a null argument, so a reference that may be null has to be
// tested first.
void CFRelease(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFHashCode CFHash(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef theString);
// The buffer needs room for range.length units; no terminating zero is added.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
typedef uint32_t CFStringEncoding;
CFStringRef CFStringCreateWithCString(const void* alloc, const char* cStr,
                                      CFStringEncoding encoding) CF_RETURNS_RETAINED;
#define kCFStringEncodingUTF8 0x08000100u
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorNull;
// The string uses chars in place, so the buffer must outlive it. With kCFAllocatorNull as the
// deallocator the buffer stays the caller's to free.
CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef alloc, const UniChar* chars,
                                               CFIndex numChars, CFAllocatorRef contentsDeallocator)
    CF_RETURNS_RETAINED;
CFRange CFStringGetRangeOfComposedCharactersAtIndex(CFStringRef theString, CFIndex theIndex);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc,
                                         CFIndex maxLength) CF_RETURNS_RETAINED;
void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars);
void CFStringLowercase(CFMutableStringRef theString, CFLocaleRef locale);

CFTypeID CFBooleanGetTypeID(void);
Boolean CFBooleanGetValue(CFBooleanRef boolean);
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

// Selects the C type written through valuePtr: kCFNumberSInt64Type stores eight bytes, which would
// overrun an int32_t.
typedef CF_ENUM(CFIndex, CFNumberType) {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberDoubleType = 13,
};
CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

typedef const struct CF_BRIDGED_TYPE(NSData) __CFData* CFDataRef;
const uint8_t* CFDataGetBytePtr(CFDataRef theData);

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);

CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// idx has to lie between 0 and the count less one. The element is borrowed from the array and
// needs its own retain to outlast it.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

#ifdef __cplusplus
}
#endif

#endif
