#pragma once

#include <glib.h>

#include "platform/main_loop.h"

namespace ch::platform::x11 {

// The main thread's loop on GLib's default main context, which GTK's panel also runs on.
class GlibMainLoop final : public MainLoop {
  public:
    GlibMainLoop();
    ~GlibMainLoop() override;
    void post(std::function<void()> fn) override;
    void addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) override;
    void run() override;
    void quit() override;

  private:
    GMainLoop* loop_;
};

}  // namespace ch::platform::x11
