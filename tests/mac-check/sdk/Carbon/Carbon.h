// The Carbon (HIToolbox) calls the macOS backend makes: the secure-input query, hot keys and
// the keyboard layout's characters. Written for the Linux compile check from Apple's public
// documentation.
#ifndef MAC_CHECK_CARBON_H
#define MAC_CHECK_CARBON_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares what is needed to ask about secure input, to receive hot keys and to turn key codes
// into characters. For hot keys a handler is installed on an event target, the key is registered
// on a target with an id, and the handler reads that id back from the event. For characters the
// current layout's data is fetched from its input source and handed to UCKeyTranslate.
Boolean IsSecureEventInputEnabled(void);

typedef int32_t OSStatus;
typedef uint32_t OSType;
typedef uint32_t UInt32;
typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t OptionBits;
typedef unsigned long ItemCount;
enum { noErr = 0 };

// ---- Carbon events: hot keys

typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventHotKeyRef* EventHotKeyRef;
// inUserData is the pointer given to InstallEventHandler, so what it points to has to live until
// the handler is removed.
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

typedef struct {
    OSType eventClass;
    UInt32 eventKind;
} EventTypeSpec;

// Chosen by the caller at registration. A handler gets it back through GetEventParameter with
// kEventParamDirectObject and typeEventHotKeyID, and so can tell several hot keys apart.
typedef struct {
    OSType signature;
    UInt32 id;
} EventHotKeyID;

// Four characters packed with the first in the highest byte: k 0x6B, e 0x65, y 0x79, b 0x62. The
// hex form avoids a multi-character literal, whose value is up to the compiler.
enum { kEventClassKeyboard = 0x6B657962 /* 'keyb' */ };
enum { kEventHotKeyPressed = 5 };
enum { kEventParamDirectObject = 0x2D2D2D2D /* '----' */ };
enum { typeEventHotKeyID = 0x686B6964 /* 'hkid' */ };
// Bits to be combined: command with shift is 0x100 | 0x200 = 0x300. These differ from the
// CGEventFlags bits, where shift is 0x20000, so the two sets can't be exchanged.
enum { cmdKey = 1 << 8, shiftKey = 1 << 9, optionKey = 1 << 11, controlKey = 1 << 12 };
enum { kVK_Escape = 0x35 };

EventTargetRef GetApplicationEventTarget(void);
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
void DisposeEventHandlerUPP(EventHandlerUPP userUPP);
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec* inList, void* inUserData,
                             EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
OSStatus GetEventParameter(EventRef inEvent, OSType inName, OSType inDesiredType,
                           OSType* outActualType, unsigned long inBufferSize,
                           unsigned long* outActualSize, void* outData);
OSStatus RegisterEventHotKey(UInt32 inHotKeyCode, UInt32 inHotKeyModifiers,
                             EventHotKeyID inHotKeyID, EventTargetRef inTarget,
                             OptionBits inOptions, EventHotKeyRef* outRef);
OSStatus UnregisterEventHotKey(EventHotKeyRef inHotKey);

// ---- Text input sources and Unicode key layouts

typedef struct CF_BRIDGED_TYPE(id) __TISInputSource* TISInputSourceRef;
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource(void) CF_RETURNS_RETAINED;
void* TISGetInputSourceProperty(TISInputSourceRef inputSource, CFStringRef propertyKey);

typedef struct UCKeyboardLayout UCKeyboardLayout;
enum { kUCKeyActionDown = 0, kUCKeyActionUp = 1, kUCKeyActionAutoKey = 2, kUCKeyActionDisplay = 3 };
enum { kUCKeyTranslateNoDeadKeysBit = 0 };
// The options argument takes this mask, 1 << 0 = 1. Passing the bit number instead would pass 0
// and leave dead keys on.
enum { kUCKeyTranslateNoDeadKeysMask = 1 << kUCKeyTranslateNoDeadKeysBit };
// deadKeyState carries a pending dead key from one call to the next and should start at zero.
// Lengths count UniChar units, not bytes.
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode,
                        UInt16 keyAction, UInt32 modifierKeyState, UInt32 keyboardType,
                        OptionBits keyTranslateOptions, UInt32* deadKeyState,
                        UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]);
UInt8 LMGetKbdType(void);

#ifdef __cplusplus
}
#endif

#endif
