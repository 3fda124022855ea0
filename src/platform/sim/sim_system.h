#pragma once

// The simulated desktop's system and permissions, as the scenario states them.

#include <chrono>

#include "platform/platform.h"

namespace ch::platform::sim {

class SimDesktop;

// The simulated desktop stands for macOS, version gate included.
class SimSystem final : public SystemInfo {
  public:
    explicit SimSystem(SimDesktop& world) : world_(world) {}
    OsFamily osFamily() override { return OsFamily::macOS; }
    OsVersion osVersion() override;
    std::chrono::steady_clock::time_point now() override;

  private:
    SimDesktop& world_;
};

// Requests are logged; a scenario may grant on request.
class SimPermissions final : public Permissions {
  public:
    explicit SimPermissions(SimDesktop& world) : world_(world) {}
    bool screenCaptureGranted() override;
    void requestScreenCapture() override;
    bool accessibilityGranted() override;
    void requestAccessibility() override;

  private:
    SimDesktop& world_;
};

}  // namespace ch::platform::sim
