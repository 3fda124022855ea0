#pragma once

// The platform seam: every service the helper needs of the operating system, as small
// interfaces. Backends translate; all policy lives above this line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/capture.h"
#include "platform/completion.h"
#include "platform/element.h"
#include "platform/events.h"
#include "platform/geometry.h"
#include "platform/main_loop.h"
#include "platform/screens.h"

namespace ch::platform {

// ---- System -------------------------------------------------------------------------------

struct OsVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const OsVersion&) const = default;
};

// Which operating system a backend runs on. The minimum-version rule belongs to macOS.
enum class OsFamily { macOS, linuxOS };

class SystemInfo {
  public:
    virtual ~SystemInfo() = default;
    // The operating system this backend serves.
    virtual OsFamily osFamily() = 0;
    // The running system's version.
    virtual OsVersion osVersion() = 0;
    // The wall clock that budgets are measured against.
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// ---- Permissions ----------------------------------------------------------------------------

class Permissions {
  public:
    virtual ~Permissions() = default;
    // True when the process may record the screen; never prompts.
    virtual bool screenCaptureGranted() = 0;
    // Asks the system to offer the Screen Recording permission; the answer is not awaited.
    virtual void requestScreenCapture() = 0;
    // True when the process is trusted for the accessibility interface; never prompts.
    virtual bool accessibilityGranted() = 0;
    // Asks the system to offer the Accessibility permission when not trusted.
    virtual void requestAccessibility() = 0;
};

// ---- Workspace ------------------------------------------------------------------------------

// A snapshot of one running application record, read afresh at every use.
struct RunningApp {
    int pid = 0;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
    int activationPolicy = 0;  // 0 ordinary, 1 accessory, 2 background
    bool active = false;
    bool terminated = false;
};

class Workspace {
  public:
    virtual ~Workspace() = default;
    // The running applications in the workspace's order.
    virtual std::vector<RunningApp> runningApplications() = 0;
    // The application in front now, or none.
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    // Asks the system to bring the application to the front, ignoring other applications;
    // true when the request was accepted.
    virtual bool activate(int pid) = 0;
};

// ---- Accessibility and element actions: platform/accessibility.h; synthetic events:
// platform/events.h; capture and activity: platform/capture.h; panel and screens:
// platform/screens.h.

// ---- The whole desktop ------------------------------------------------------------------------

// One backend: the services of one desktop, all used from the main loop only (except
// `MainLoop::post`).
struct Desktop {
    MainLoop* loop = nullptr;
    SystemInfo* system = nullptr;
    Permissions* permissions = nullptr;
    Workspace* workspace = nullptr;
    Accessibility* accessibility = nullptr;
    Events* events = nullptr;
    ScreenCapture* capture = nullptr;
    Screens* screens = nullptr;
    // Null where a backend offers none: element actions then fail as unsupported and a wait
    // cannot watch the screen.
    ElementActions* elementActions = nullptr;
    ScreenActivity* activity = nullptr;
    // Null where a backend reads element by element: the core's reads then go one by one.
    BulkReads* bulkReads = nullptr;
    // The input capabilities of events.h; null where a backend has none.
    TypingSessions* typing = nullptr;
    Settling* settling = nullptr;
    ReservedCombinations* reservedCombinations = nullptr;
    InputReset* inputReset = nullptr;
};

}  // namespace ch::platform
