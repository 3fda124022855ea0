#pragma once

#include <chrono>
#include <functional>

#include "platform/main_loop.h"

namespace ch::platform::mac {

// The AppKit event loop on the main thread, fed through the main dispatch queue, so queued
// work, timers and the panel's clicks all run on that one thread.
class MacMainLoop final : public MainLoop {
  public:
    void post(std::function<void()> fn) override;
    void addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) override;
    void run() override;
    void quit() override;
    void readerThreadStarted() override;
};

}  // namespace ch::platform::mac
