#pragma once

// The simulated desktop's screen capture and screen activity, over its scenario: the windows
// and displays it lists, each window drawn in its colour, and busy windows.

#include <memory>
#include <vector>

#include "platform/lifeline.h"
#include "platform/platform.h"

namespace ch::platform::sim {

class SimDesktop;

class SimCapture final : public ScreenCapture {
  public:
    explicit SimCapture(SimDesktop& world) : world_(world) {}
    // The simulated desktop stands for macOS: the menu bar can be left out from 14.2 on.
    CaptureCapabilities capabilities() override;
    void shareableContent(Completion<ShareableContent> done) override;
    void captureDisplay(const CaptureRequest& request, Completion<Image> done) override;

    // Renders one display as the capture service would; exposed for tests.
    Image render(const CaptureRequest& request) const;

  private:
    SimDesktop& world_;
    Lifeline<SimCapture> lifeline_{this};
};

class SimActivity final : public ScreenActivity {
  public:
    explicit SimActivity(SimDesktop& world) : world_(world) {}
    std::unique_ptr<ActivityWatch> watch(const std::vector<CaptureWindow>& windows,
                                         const std::vector<CaptureDisplay>& displays) override;

  private:
    SimDesktop& world_;
};

}  // namespace ch::platform::sim
