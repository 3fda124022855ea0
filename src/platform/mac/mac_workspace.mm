#include "platform/mac/mac_workspace.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>

#include <string>

#include "platform/mac/mac_cf_owner.h"

namespace ch::platform::mac {
namespace {

// Activate ignoring other applications. NOTE: macOS 14 deprecated the option's name in favour
// of cooperative activation; the value is still taken, so it is passed as the number.
constexpr NSUInteger kActivateIgnoringOtherApps = 2;

std::optional<std::string> optionalString(NSString* text) {
    if (!text) return std::nullopt;
    const char* utf8 = [text UTF8String];
    return std::string(utf8 ? utf8 : "");
}

RunningApp recordOf(NSRunningApplication* app) {
    RunningApp record;
    record.pid = [app processIdentifier];
    record.bundleId = optionalString([app bundleIdentifier]);
    record.name = optionalString([app localizedName]);
    record.activationPolicy = static_cast<int>([app activationPolicy]);
    record.active = [app isActive];
    record.terminated = [app isTerminated];
    return record;
}

}  // namespace

std::vector<RunningApp> MacWorkspace::runningApplications() {
    NSArray<NSRunningApplication*>* apps = [[NSWorkspace sharedWorkspace] runningApplications];
    std::vector<RunningApp> result;
    result.reserve([apps count]);
    for (NSRunningApplication* app in apps) result.push_back(recordOf(app));
    return result;
}

std::optional<RunningApp> MacWorkspace::frontmostApplication() {
    NSRunningApplication* app = [[NSWorkspace sharedWorkspace] frontmostApplication];
    if (!app) return std::nullopt;
    return recordOf(app);
}

bool MacWorkspace::activate(int pid) {
    NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (!app) return false;
    if (@available(macOS 14.0, *)) {
        // From 14 on activation is cooperative: ignoring other applications has no effect, and
        // an inactive helper's request is declined silently. The accessibility interface
        // brings the application forward as a user's click would.
        const CFOwner<AXUIElementRef> element(AXUIElementCreateApplication(pid));
        if (element) {
            const AXError error = AXUIElementSetAttributeValue(
                element.get(), (__bridge CFStringRef) @"AXFrontmost", kCFBooleanTrue);
            if (error == kAXErrorSuccess) return true;
        }
        return [app activateFromApplication:[NSRunningApplication currentApplication]
                                    options:static_cast<NSApplicationActivationOptions>(0)];
    }
    // The call itself may be marked deprecated by newer SDKs as well; it is the one that takes
    // this option.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    return [app activateWithOptions:static_cast<NSApplicationActivationOptions>(
                                        kActivateIgnoringOtherApps)];
#pragma clang diagnostic pop
}

}  // namespace ch::platform::mac
