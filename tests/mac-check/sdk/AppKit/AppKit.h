// GNUstep's AppKit, plus the members of Apple's AppKit that the macOS backend uses and GNUstep
// lacks: written for the Linux compile check from Apple's public documentation. Where GNUstep
// has a member under another name (NSApplicationDefined) the macOS name is added.
// Foundation first, so that its additions are in place whatever AppKit includes.
#include <Foundation/Foundation.h>

#include_next <AppKit/AppKit.h>

#ifndef MAC_CHECK_APPKIT_ADDITIONS_H
#define MAC_CHECK_APPKIT_ADDITIONS_H

static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;

@interface NSApplication (MacCheckAdditions)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

typedef NS_ENUM(NSInteger, NSWindowTitleVisibility) {
    NSWindowTitleVisible = 0,
    NSWindowTitleHidden = 1,
};

@interface NSWindow (MacCheckAdditions)
@property NSWindowTitleVisibility titleVisibility;
@property BOOL titlebarAppearsTransparent;
@property(getter=isMovable) BOOL movable;
@end

@interface NSRunningApplication (MacCheckAdditions)
- (BOOL)activateFromApplication:(NSRunningApplication*)application
                        options:(NSApplicationActivationOptions)options
    __attribute__((availability(macos, introduced = 14.0)));
@end

@interface NSView (MacCheckAdditions)
@property(readonly) NSSize fittingSize;
@end

@interface NSTextField (MacCheckAdditions)
+ (instancetype)labelWithString:(NSString*)stringValue;
@end

@interface NSButton (MacCheckAdditions)
+ (instancetype)buttonWithTitle:(NSString*)title target:(id)target action:(SEL)action;
@end

@interface NSStackView : NSView
+ (instancetype)stackViewWithViews:(NSArray<NSView*>*)views;
@property NSUserInterfaceLayoutOrientation orientation;
@property NSEdgeInsets edgeInsets;
@property CGFloat spacing;
@end

#endif
