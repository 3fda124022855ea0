#pragma once

// The macOS desktop: AppKit, Accessibility, ScreenCaptureKit and Quartz events behind the
// seam. The Objective-C++ stays in the .mm files; this header is plain C++.

#include "platform/capture_activity.h"
#include "platform/mac/mac_accessibility.h"
#include "platform/mac/mac_capture.h"
#include "platform/mac/mac_element_actions.h"
#include "platform/mac/mac_events.h"
#include "platform/mac/mac_main_loop.h"
#include "platform/mac/mac_screens.h"
#include "platform/mac/mac_system.h"
#include "platform/mac/mac_workspace.h"
#include "platform/platform.h"

namespace ch::platform::mac {

// Every service of this Mac's desktop. Make it first thing on the main thread: it turns the
// process into an accessory application (no Dock icon, no menu bar, but windows allowed).
class MacDesktop {
  public:
    MacDesktop();
    MacDesktop(const MacDesktop&) = delete;
    MacDesktop& operator=(const MacDesktop&) = delete;

    Desktop desktop();

    // Ends the process with `status`: 0 through the application object, any other at once.
    [[noreturn]] static void terminate(int status);

  private:
    MacMainLoop loop_;
    MacSystemInfo system_;
    MacPermissions permissions_;
    MacWorkspace workspace_;
    MacAccessibility accessibility_;
    MacEvents events_;
    MacScreenCapture capture_;
    MacScreens screens_;
    MacElementActions elementActions_;
    // The wait's changes: the system reports no damage, so small captures are compared.
    CaptureComparison activity_{capture_, loop_, system_};
};

}  // namespace ch::platform::mac
