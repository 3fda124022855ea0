#pragma once

// The Linux desktop: an X11 display (any X11 session, or Xvfb), AT-SPI, XTest and a GTK
// panel in a child process, behind the platform seam. Without a display every service answers as a
// desktop on which nothing is granted.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/atspi_accessibility.h"
#include "platform/x11/glib_main_loop.h"
#include "platform/x11/glib_owners.h"
#include "platform/x11/x11_activity.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_screens.h"
#include "platform/x11/x11_workspace.h"

namespace ch::platform::x11 {

class X11Desktop final : public SystemInfo, public Permissions {
  public:
    // `panelProgram` is the executable that shows the Stop panel when run with the panel
    // process argument (the helper's own); empty for a desktop without a panel.
    explicit X11Desktop(std::string panelProgram);
    ~X11Desktop() override;

    Desktop desktop();
    GlibMainLoop& loop() { return loop_; }
    // Null when there is no display.
    X11Connection* connection() { return connection_.get(); }

    // SystemInfo
    OsFamily osFamily() override { return OsFamily::linuxOS; }
    OsVersion osVersion() override;
    std::chrono::steady_clock::time_point now() override;
    // Permissions
    bool screenCaptureGranted() override;
    void requestScreenCapture() override;
    bool accessibilityGranted() override;
    void requestAccessibility() override;

  private:
    // Sets up, one small step per idle turn of the main loop, what the first requests would
    // otherwise set up on their way: a request that is waiting always goes first.
    void prepareWhileIdle();
    // Runs `step` once on the main loop `ms` from now; `source` owns the timer until then.
    void runLater(unsigned ms, SourceId& source, std::function<void()> step);

    GlibMainLoop loop_;
    std::vector<std::function<void()>> steps_;
    std::size_t nextStep_ = 0;
    // The preparing sources are the desktop's own and go with it, so their steps may use the
    // desktop itself.
    SourceId preparing_;  // the idle source, while steps are left
    static constexpr unsigned kSegmentDelayMs = 250;
    SourceId segmentTimer_;
    static constexpr unsigned kAccessibilityDelayMs = 100;
    SourceId accessibilityTimer_;
    std::thread warmHeap_;  // touches the heap's first large block
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11Workspace> workspace_;
    std::unique_ptr<AtspiAccessibility> accessibility_;
    std::unique_ptr<X11Events> events_;
    std::unique_ptr<X11Screens> screens_;
    std::unique_ptr<X11ScreenCapture> capture_;  // uses the workspace and the screens
    std::unique_ptr<X11Activity> activity_;
};

}  // namespace ch::platform::x11
