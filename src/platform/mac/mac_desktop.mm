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
    // lasts for the helper's life: the token is kept, never ended. It leaves the Mac free to
    // sleep when idle, which a plain user-initiated activity would not.
    static id<NSObject> activity = [[NSProcessInfo processInfo]
        beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep |
                                 NSActivityLatencyCritical
                          reason:@"Serving a controller's requests"];
    (void)activity;
}

Desktop MacDesktop::desktop() {
    Desktop d{&loop_,          &system_, &permissions_, &workspace_,
              &accessibility_, &events_, &capture_,     &screens_};
    d.elementActions = &elementActions_;
    d.activity = &activity_;
    d.settling = &events_;
    return d;
}

void MacDesktop::terminate(int status) {
    // terminate: ends the process with status 0; a helper ended by a signal says so instead,
    // as on Linux.
    if (status == 0) [[NSApplication sharedApplication] terminate:nil];
    // terminate: does not come back; should it ever, end here.
    std::_Exit(status);
}

}  // namespace ch::platform::mac
