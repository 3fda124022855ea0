#pragma once

#include <memory>

#include "platform/platform.h"

namespace ch::platform::mac {

// ScreenCaptureKit: the shareable content and one screenshot per display. The platform
// answers on a queue of its own; every answer is handed to `done` on the main queue.
class MacScreenCapture final : public ScreenCapture, public RetainedContent {
  public:
    MacScreenCapture();
    ~MacScreenCapture() override;
    MacScreenCapture(const MacScreenCapture&) = delete;
    MacScreenCapture& operator=(const MacScreenCapture&) = delete;

    // The display captures name the windows of the content listed last, which is kept until
    // the screenshot releases it.
    CaptureCapabilities capabilities() override;
    void shareableContent(Completion<ShareableContent> done) override;
    void captureDisplay(const CaptureRequest& request, Completion<Image> done) override;
    void releaseContent() override;

  private:
    struct State;
    // Shared with the platform's completion handlers, which may outlive a call.
    std::shared_ptr<State> state_;
};

}  // namespace ch::platform::mac
