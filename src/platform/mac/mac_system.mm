#include "platform/mac/mac_system.h"

#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#include <unistd.h>

#include "platform/mac/mac_cf_owner.h"

namespace ch::platform::mac {

OsVersion MacSystemInfo::osVersion() {
    NSOperatingSystemVersion v = [[NSProcessInfo processInfo] operatingSystemVersion];
    return {static_cast<int>(v.majorVersion), static_cast<int>(v.minorVersion),
            static_cast<int>(v.patchVersion)};
}

std::chrono::steady_clock::time_point MacSystemInfo::now() {
    return std::chrono::steady_clock::now();
}

namespace {

// Without Screen Recording the window list leaves out the titles of other processes' windows;
// with it they are there. The list never asks the user anything. Only ordinary windows
// (layer 0) count: the system's own (the menu bar's, the Dock's) show a title either way.
bool otherWindowsShowTitles() {
    const CFOwner<CFArrayRef> list(CGWindowListCopyWindowInfo(
        static_cast<CGWindowListOption>(kCGWindowListOptionOnScreenOnly |
                                        kCGWindowListExcludeDesktopElements),
        kCGNullWindowID));
    CFArrayRef windows = list.get();
    if (!windows) return false;
    const pid_t self = getpid();
    bool titled = false;
    const CFIndex count = CFArrayGetCount(windows);
    for (CFIndex i = 0; i < count && !titled; ++i) {
        auto info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(windows, i));
        auto owner = static_cast<CFNumberRef>(CFDictionaryGetValue(info, kCGWindowOwnerPID));
        auto layer = static_cast<CFNumberRef>(CFDictionaryGetValue(info, kCGWindowLayer));
        int32_t pid = 0;
        int32_t level = -1;
        if (!owner || !layer || !CFNumberGetValue(owner, kCFNumberSInt32Type, &pid) ||
            !CFNumberGetValue(layer, kCFNumberSInt32Type, &level)) {
            continue;
        }
        titled = pid != self && level == 0 && CFDictionaryGetValue(info, kCGWindowName);
    }
    return titled;
}

}  // namespace

bool MacPermissions::screenCaptureGranted() {
    // NOTE: the preflight is reported to answer false for command-line tools and ad-hoc
    // signed builds that do have the permission; its "yes" is trusted, its "no" is checked.
    return CGPreflightScreenCaptureAccess() || otherWindowsShowTitles();
}

void MacPermissions::requestScreenCapture() {
    // The answer is not awaited: the controller learns the outcome from a later query.
    (void)CGRequestScreenCaptureAccess();
}

bool MacPermissions::accessibilityGranted() {
    return AXIsProcessTrusted();
}

void MacPermissions::requestAccessibility() {
    NSDictionary* options = @{(__bridge NSString*)kAXTrustedCheckOptionPrompt : @YES};
    (void)AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
}

}  // namespace ch::platform::mac
