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

#include "platform/element.h"
#include "platform/events.h"
#include "platform/geometry.h"
#include "platform/main_loop.h"

namespace ch::platform {

// An error reported by a platform service. It is not a HelperError: the controller sees the
// generic failure text for it.
class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The outcome of an asynchronous platform request: a value, or the error it reported.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::string error;
};
template <class T>
using Completion = std::function<void(Outcome<T>)>;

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

// ---- Screen capture -------------------------------------------------------------------------

struct CaptureWindow {
    Rect frame;
    bool onScreen = false;
    int layer = 0;
    std::optional<std::string> bundleId;  // of the owning application; none when unknown
    uint64_t id = 0;                      // backend's window identity
};

struct CaptureDisplay {
    Rect frame;
    uint64_t id = 0;  // backend's display identity
};

struct ShareableContent {
    std::vector<CaptureWindow> windows;
    std::vector<CaptureDisplay> displays;
};

// Pixels, 4 bytes per pixel (R, G, B, ignored), rows top to bottom, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct CaptureRequest {
    CaptureDisplay display;
    std::vector<CaptureWindow> windows;  // only these are rendered
    int width = 1;                       // output size in pixels
    int height = 1;
    bool showsCursor = false;
    bool ignoreShadows = true;
    bool includeMenuBar = true;  // set to false where the system supports it
    Rgb background;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // Later calls `done` on the main loop with the current windows and displays, or an error.
    virtual void shareableContent(Completion<ShareableContent> done) = 0;
    // Later calls `done` on the main loop with the display rendered at exactly the requested
    // size, showing only the listed windows over the background colour, or an error.
    virtual void captureDisplay(const CaptureRequest& request, Completion<Image> done) = 0;
    // The screenshot that asked for the last shareable content is done with it: whatever the
    // platform keeps of it for captures may go (on macOS, every window's description).
    virtual void releaseContent() {}
};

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

// ---- Screen activity --------------------------------------------------------------------------

// Watches what some windows show, from the moment it is made until it is destroyed.
class ActivityWatch {
  public:
    virtual ~ActivityWatch() = default;
    // When the watched windows' content last changed (the clock of `SystemInfo::now`), or none
    // when it has not changed since the watch began.
    virtual std::optional<std::chrono::steady_clock::time_point> lastChange() = 0;
};

class ScreenActivity {
  public:
    virtual ~ScreenActivity() = default;
    // Starts watching the windows (as listed by `ScreenCapture::shareableContent`, with the
    // displays they show on); none when the platform cannot watch them.
    virtual std::unique_ptr<ActivityWatch> watch(const std::vector<CaptureWindow>& windows,
                                                 const std::vector<CaptureDisplay>& displays) = 0;
};

// ---- Panel and screens ----------------------------------------------------------------------

struct Screen {
    Rect frame;
    Rect visibleFrame;  // without menu bar and Dock; global coordinates, y downward
};

class Panel {
  public:
    virtual ~Panel() = default;
    // The panel's frame size in points.
    virtual Size size() = 0;
    // Moves the panel so that its top-left corner is at that global point (y downward).
    virtual void setTopLeft(Point topLeft) = 0;
    // Shows the panel in front of other windows without activating the helper.
    virtual void orderFront() = 0;
    // Hides the panel; it can be shown again.
    virtual void orderOut() = 0;
    // Where the shown panel is now (global points, y downward), should the system have moved
    // it since it was placed; none when the backend cannot tell, and then it is where it was
    // put.
    virtual std::optional<Rect> frame() { return std::nullopt; }
};

class Screens {
  public:
    virtual ~Screens() = default;
    // The main screen, or none when the platform reports none.
    virtual std::optional<Screen> mainScreen() = 0;
    // All screens in the platform's order.
    virtual std::vector<Screen> screens() = 0;
    // Makes the floating panel with the label and the button; `onStop` runs on the main loop
    // when the button is clicked. The panel starts hidden.
    virtual std::unique_ptr<Panel> createPanel(const std::string& label,
                                               const std::string& buttonTitle,
                                               std::function<void()> onStop) = 0;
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
