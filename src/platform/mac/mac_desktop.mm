#include "platform/mac/mac_desktop.h"

#import <AppKit/AppKit.h>

#include <cstdlib>

namespace ch::platform::mac {

MacDesktop::MacDesktop() {
    NSApplication* application = [NSApplication sharedApplication];
    // Accessory: no Dock icon and no menu bar, but the panel may show. The returned flag
    // says nothing the helper could act on.
    (void)[application setActivationPolicy:NSApplicationActivationPolicyAccessory];
    // An invisible, inactive accessory application is a candidate for App Nap, which would
    // coalesce its timers and stretch the pauses between typed characters. The activity
    // lasts for the helper's life: the token is kept, never ended.
    static id<NSObject> activity = [[NSProcessInfo processInfo]
        beginActivityWithOptions:NSActivityUserInitiated | NSActivityLatencyCritical
                          reason:@"Serving a controller's requests"];
    (void)activity;
}

Desktop MacDesktop::desktop() {
    Desktop d{&loop_,          &system_, &permissions_, &workspace_,
              &accessibility_, &events_, &capture_,     &screens_};
    d.elementActions = &elementActions_;
    d.activity = &activity_;
    return d;
}

void MacDesktop::terminate() {
    [[NSApplication sharedApplication] terminate:nil];
    // terminate: ends the process and does not come back; should it ever, end here.
    std::_Exit(0);
}

}  // namespace ch::platform::mac
