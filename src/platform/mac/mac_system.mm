#include "platform/mac/mac_system.h"

#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

namespace ch::platform::mac {

OsVersion MacSystemInfo::osVersion() {
    NSOperatingSystemVersion v = [[NSProcessInfo processInfo] operatingSystemVersion];
    return {static_cast<int>(v.majorVersion), static_cast<int>(v.minorVersion),
            static_cast<int>(v.patchVersion)};
}

std::chrono::steady_clock::time_point MacSystemInfo::now() {
    return std::chrono::steady_clock::now();
}

bool MacPermissions::screenCaptureGranted() {
    return CGPreflightScreenCaptureAccess();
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
