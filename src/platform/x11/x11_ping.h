#pragma once

// Settling by ping: the client with the keyboard focus has handled every event sent before
// once it answers a _NET_WM_PING sent after them.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/lifeline.h"
#include "platform/main_loop.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {

class PingSettler {
  public:
    PingSettler(X11Connection& connection, MainLoop& loop) : connection_(connection), loop_(loop) {}
    PingSettler(const PingSettler&) = delete;
    PingSettler& operator=(const PingSettler&) = delete;

    // Calls `done` on the main loop once the client with the keyboard focus has handled
    // every event sent before (a _NET_WM_PING round trip), or after at most a second.
    void settle(std::function<void()> done);

  private:
    using Clock = std::chrono::steady_clock;
    Window pingTarget();
    void pollPing(uint64_t serial, Clock::time_point deadline, std::function<void()> done);

    X11Connection& connection_;
    MainLoop& loop_;
    // A connection of its own for the answers, opened at the first ping.
    DisplayOwner display_;
    Window clock_ = None;  // on display_: its property changes tell the server's time
    uint64_t serial_ = 0;
    Lifeline<PingSettler> lifeline_{this};
};

}  // namespace ch::platform::x11
