#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace ch::platform {

// What windows show changes as small captures of them, made one after another, differ: for a
// desktop whose system tells no damage (macOS without a capture stream). Each display that
// shows a watched window is captured, with only those windows, about every `step`.
class CaptureComparison final : public ScreenActivity {
  public:
    static constexpr std::chrono::milliseconds kStep{50};
    // The captures' width in pixels: enough for a moving bar or a spinner to change some pixels,
    // small enough that a capture costs little.
    static constexpr int kWidth = 320;

    CaptureComparison(ScreenCapture& capture, MainLoop& loop, SystemInfo& clock,
                      std::chrono::milliseconds step = kStep)
        : capture_(capture), loop_(loop), clock_(clock), step_(step) {}
    std::unique_ptr<ActivityWatch> watch(const std::vector<CaptureWindow>& windows,
                                         const std::vector<CaptureDisplay>& displays) override;

  private:
    ScreenCapture& capture_;
    MainLoop& loop_;
    SystemInfo& clock_;
    std::chrono::milliseconds step_;
};

}  // namespace ch::platform
