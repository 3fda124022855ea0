#pragma once

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// Shareable content from the window stack and RandR monitors; display captures composed
// from the Composite pixmaps of exactly the requested windows.
class X11ScreenCapture final : public ScreenCapture {
  public:
    // `connection` is null when there is no display.
    X11ScreenCapture(X11Connection* connection, MainLoop& loop);
    ~X11ScreenCapture() override;
    // True when a capture can work on this display now.
    bool available() const;
    void shareableContent(Completion<ShareableContent> done) override;
    void captureDisplay(const CaptureRequest& request, Completion<Image> done) override;

  private:
    X11Connection* connection_;
    MainLoop& loop_;
};

}  // namespace ch::platform::x11
