#pragma once

#include <chrono>

#include "platform/platform.h"

namespace ch::platform::mac {

// The running macOS version and the wall clock.
class MacSystemInfo final : public SystemInfo {
  public:
    OsFamily osFamily() override { return OsFamily::macOS; }
    OsVersion osVersion() override;
    std::chrono::steady_clock::time_point now() override;
};

// Screen Recording and Accessibility, as the system attributes them to this process (or to
// the application responsible for it).
class MacPermissions final : public Permissions {
  public:
    bool screenCaptureGranted() override;
    void requestScreenCapture() override;
    bool accessibilityGranted() override;
    void requestAccessibility() override;
};

}  // namespace ch::platform::mac
