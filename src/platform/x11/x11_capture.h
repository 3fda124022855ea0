#pragma once

#include <memory>
#include <string>

#include "platform/lifeline.h"
#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

class X11Workspace;
class X11Screens;
class PixmapReader;

// Shareable content from the window stack and RandR monitors; display captures composed
// from the Composite pixmaps of exactly the requested windows.
class X11ScreenCapture final : public ScreenCapture {
  public:
    // `connection` is null when there is no display. The workspace names each window's
    // application; the screens give the displays.
    X11ScreenCapture(X11Connection* connection, MainLoop& loop, X11Workspace& workspace,
                     X11Screens& screens);
    ~X11ScreenCapture() override;
    // True when a capture can work on this display now.
    bool available() const;
    CaptureCapabilities capabilities() override;
    void shareableContent(Completion<ShareableContent> done) override;
    void captureDisplay(const CaptureRequest& request, Completion<Image> done) override;

    // Sets up what the first capture needs (the monitors, the window list's atoms, a shared
    // memory segment the size of the largest monitor), in two steps: 0 and 1.
    void prepare(int step);
    // True once captures read through the prepared shared-memory segment.
    bool readsSharedMemory() const;

    // The same work, answered at once; they throw PlatformError with the reason.
    ShareableContent currentContent();
    Image capture(const CaptureRequest& request);

  private:
    // Why a capture cannot work now, or empty when it can.
    std::string unavailableReason() const;
    void redirectOnce();
    // Paints black what the windows' new pixmaps hold of other windows: the parts that
    // were hidden when they were redirected. Runs under a server grab.
    void blackenHiddenParts();

    X11Connection* connection_;
    MainLoop& loop_;
    X11Workspace& workspace_;
    X11Screens& screens_;
    std::unique_ptr<PixmapReader> reader_;
    bool redirected_ = false;
    bool segmentPrepared_ = false;  // prepare(1) ran; it runs once
    Lifeline<X11ScreenCapture> lifeline_{this};
};

}  // namespace ch::platform::x11
