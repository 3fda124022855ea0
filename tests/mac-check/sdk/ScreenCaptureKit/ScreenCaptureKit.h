// ScreenCaptureKit, as far as the macOS backend uses it: written for the Linux compile check
// from Apple's public documentation, with the macOS version each part was introduced in.
#ifndef MAC_CHECK_SCREENCAPTUREKIT_H
#define MAC_CHECK_SCREENCAPTUREKIT_H

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#include <sys/types.h>

// With the introduction version attached, clang can report a use that is not guarded by an
// availability check when the deployment target is older than that version.
#define MAC_CHECK_AVAILABLE(version) __attribute__((availability(macos, introduced = version)))

MAC_CHECK_AVAILABLE(12.3)
@interface SCRunningApplication : NSObject
@property(readonly) NSString* bundleIdentifier;
@property(readonly) NSString* applicationName;
@property(readonly) pid_t processID;
@end

MAC_CHECK_AVAILABLE(12.3)
@interface SCWindow : NSObject
@property(readonly) CGWindowID windowID;
@property(readonly) CGRect frame;
// May be nil, so a caller has to handle a window without a title before comparing or copying the
// text.
@property(readonly, nullable) NSString* title;
@property(readonly) NSInteger windowLayer;
// May be nil as well; a message to nil then yields 0 for processID, which must not be taken for a
// real process.
@property(readonly, nullable) SCRunningApplication* owningApplication;
@property(readonly, getter=isOnScreen) BOOL onScreen;
@property(readonly, getter=isActive) BOOL active MAC_CHECK_AVAILABLE(13.1);
@end

MAC_CHECK_AVAILABLE(12.3)
@interface SCDisplay : NSObject
@property(readonly) CGDirectDisplayID displayID;
@property(readonly) NSInteger width;
@property(readonly) NSInteger height;
@property(readonly) CGRect frame;
@end

MAC_CHECK_AVAILABLE(12.3)
@interface SCShareableContent : NSObject
@property(readonly) NSArray<SCWindow*>* windows;
@property(readonly) NSArray<SCDisplay*>* displays;
@property(readonly) NSArray<SCRunningApplication*>* applications;
+ (void)getShareableContentWithCompletionHandler:
    (void (^)(SCShareableContent* _Nullable shareableContent,
              NSError* _Nullable error))completionHandler;
@end

MAC_CHECK_AVAILABLE(12.3)
@interface SCContentFilter : NSObject
- (instancetype)initWithDisplay:(SCDisplay*)display
               includingWindows:(NSArray<SCWindow*>*)includedWindows;
// Needs 14.2, although the filter itself exists from 12.3, so it has to be set under its own
// check.
@property(nonatomic, assign) BOOL includeMenuBar MAC_CHECK_AVAILABLE(14.2);
@end

MAC_CHECK_AVAILABLE(12.3)
@interface SCStreamConfiguration : NSObject
@property(nonatomic, assign) size_t width;
// Width and height are the output size in pixels, not points: an area of 100 points on a display
// with scale 2 needs 200 for full detail.
@property(nonatomic, assign) size_t height;
@property(nonatomic, assign) BOOL showsCursor;
@property(nonatomic, assign) BOOL ignoreShadowsDisplay MAC_CHECK_AVAILABLE(14.0);
// An assign property of a C pointer type promises no retain, so the code that sets it should hold
// its own reference while the configuration is in use.
@property(nonatomic, assign) CGColorRef backgroundColor;
@end

MAC_CHECK_AVAILABLE(14.0)
@interface SCScreenshotManager : NSObject
+ (void)captureImageWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)config
             completionHandler:(void (^)(CGImageRef _Nullable sampleBuffer,
                                         NSError* _Nullable error))completionHandler;
@end

#endif
