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

// ---- Accessibility --------------------------------------------------------------------------

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // The top-level element of the application with that process id.
    virtual Element applicationElement(int pid) = 0;
    // Later requests to that element give up after `seconds` and report failure.
    virtual void setMessagingTimeout(const Element& element, float seconds) = 0;
    // The attribute's value; none when the read fails, times out or yields nothing.
    virtual AttrValue attribute(const Element& element, const std::string& name) = 0;
    // The topmost element at a global point; none when the request fails.
    virtual std::optional<Element> elementAtPosition(float x, float y) = 0;
    // The process that owns the element; none when the request fails.
    virtual std::optional<int> elementPid(const Element& element) = 0;
    // True while secure event input is on anywhere in the system.
    virtual bool secureEventInputEnabled() = 0;
    // False when the application of that element offers no accessibility at all (it never
    // joined the platform's accessibility service), as opposed to one whose focus cannot be
    // read now.
    virtual bool offersAccessibility(const Element& application) {
        (void)application;
        return true;
    }
    // False when the platform reports the element as not shown now (the items of a closed
    // menu, the page of a hidden tab): a walk reads what is shown first. A backend that
    // cannot tell reports every element as shown.
    virtual bool showing(const Element& element) {
        (void)element;
        return true;
    }
    // A walk is about to read the elements under `root` depth-first, at most `depth` levels
    // below it and at most `maxNodes` of them: a backend may read ahead, in bulk, what that
    // walk will ask for. The values the walk then reads are the same either way.
    virtual void prepareWalk(const Element& root, int64_t depth, int64_t maxNodes) {
        (void)root;
        (void)depth;
        (void)maxNodes;
    }
};

// ---- Synthetic events: see platform/events.h ---------------------------------------------

// ---- Element actions ------------------------------------------------------------------------

// What an agent may do to one element of the accessibility tree.
enum class ElementAction { press, focus, setValue, showMenu, scrollTo };

enum class ActionResult {
    done,
    unsupported,  // the element does not offer the action, or the platform refused it
    gone,         // the element no longer exists
};

class ElementActions {
  public:
    virtual ~ElementActions() = default;
    // True while the element still exists.
    virtual bool exists(const Element& element) = 0;
    // True when the element offers a press, can take the focus or has a value that can be set.
    virtual bool actionable(const Element& element) = 0;
    // Performs the action; `value` is the text of `setValue` and unused otherwise.
    virtual ActionResult perform(const Element& element, ElementAction action,
                                 const std::string& value) = 0;
};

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
    // The input capabilities of events.h; null where a backend has none.
    TypingSessions* typing = nullptr;
    Settling* settling = nullptr;
    ReservedCombinations* reservedCombinations = nullptr;
    InputReset* inputReset = nullptr;
};

}  // namespace ch::platform
