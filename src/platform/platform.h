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
#include "platform/element.h"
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

// ---- Synthetic events -----------------------------------------------------------------------

// The private-state event source every synthetic event is created from.
class EventSourceHandle {
  public:
    virtual ~EventSourceHandle() = default;
};

enum class EventKind { mouse, scroll, key };

// One synthetic event, created by `Events` and adjusted by the core before posting.
struct SyntheticEvent {
    EventKind kind = EventKind::mouse;
    // Mouse: event type (1 left down, 2 left up, 3 right down, 4 right up, 5 moved, 6 left
    // dragged, 7 right dragged, 25 other button down, 26 other button up, 27 other button
    // dragged) and button number (0 left, 1 right, 2 middle).
    int mouseType = 0;
    int mouseButton = 0;
    int64_t clickState = 0;
    Point location;
    // Scroll: units (0 pixels), wheel count and the three wheel values.
    int scrollUnits = 0;
    int wheelCount = 0;
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
    int32_t wheel3 = 0;
    // Keyboard.
    uint16_t keyCode = 0;
    bool keyDown = false;
    uint64_t flags = 0;
    std::u16string text;
    // A held key's press sent again, as the keyboard repeats it.
    bool autorepeat = false;
    // Backend-specific state (e.g. the native event), kept alive with the event.
    std::shared_ptr<void> native;
};

// The seam's description of each kind of event, filled alike by every backend; a backend adds
// its native event where it has one.
inline SyntheticEvent mouseEvent(int type, Point point, int button) {
    SyntheticEvent e;
    e.kind = EventKind::mouse;
    e.mouseType = type;
    e.mouseButton = button;
    e.location = point;
    return e;
}

inline SyntheticEvent scrollEvent(int units, int wheelCount, int32_t wheel1, int32_t wheel2,
                                  int32_t wheel3) {
    SyntheticEvent e;
    e.kind = EventKind::scroll;
    e.scrollUnits = units;
    e.wheelCount = wheelCount;
    e.wheel1 = wheel1;
    e.wheel2 = wheel2;
    e.wheel3 = wheel3;
    return e;
}

inline SyntheticEvent keyEvent(uint16_t keyCode, bool down) {
    SyntheticEvent e;
    e.kind = EventKind::key;
    e.keyCode = keyCode;
    e.keyDown = down;
    return e;
}

// How a held key repeats: the pause before the first repeat and between the next ones.
struct KeyRepeat {
    std::chrono::nanoseconds delay;
    std::chrono::nanoseconds interval;
};

class Events {
  public:
    virtual ~Events() = default;
    // A new private-state event source, or none when the platform cannot make one.
    virtual std::shared_ptr<EventSourceHandle> createSource() = 0;
    // A mouse event of that type at the point, or none when it cannot be created.
    virtual std::optional<SyntheticEvent> createMouseEvent(EventSourceHandle* source, int type,
                                                           Point point, int button) = 0;
    // A scroll-wheel event, or none when it cannot be created.
    virtual std::optional<SyntheticEvent> createScrollEvent(EventSourceHandle* source, int units,
                                                            int wheelCount, int32_t wheel1,
                                                            int32_t wheel2, int32_t wheel3) = 0;
    // A keyboard event for the virtual key code, or none when it cannot be created.
    virtual std::optional<SyntheticEvent> createKeyEvent(EventSourceHandle* source,
                                                         uint16_t keyCode, bool down) = 0;
    // Delivers the event to that process. A pointer event that goes to whatever is under the
    // pointer is sent only when the window there belongs to `pid` at the moment of delivery;
    // false when it was not sent for that reason. Releases and backends that address the
    // process itself always answer true; a key event, true when postKey sent it.
    virtual bool postToPid(int pid, const SyntheticEvent& event) = 0;
    // What became of a key event.
    enum class KeyDelivery {
        sent,
        elsewhere,  // not sent: the keys would have gone to another process than `pid`
        failed,     // not sent, or not all of it: the platform refused
    };
    // Delivers a key event to that process. A press that goes to whatever has the keyboard
    // is sent only when the keyboard's target belongs to `pid` at the moment of delivery;
    // releases are always sent, so that no key stays down.
    virtual KeyDelivery postKey(int pid, const SyntheticEvent& event) {
        return postToPid(pid, event) ? KeyDelivery::sent : KeyDelivery::failed;
    }
    // Where the pointer is now, in global coordinates; none when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;
    // Where a held key's press does not repeat by itself (events posted to a process), the
    // user's repeat rate, at which the helper sends the repeats; none where the platform
    // repeats a held key on its own.
    virtual std::optional<KeyRepeat> keyRepeat() { return std::nullopt; }

    // ---- Typing sessions. A `type` request announces its whole text first, so that a
    // backend which must prepare keys for characters can do it once for the request.

    // Starts typing `text`; false while another program types on this desktop (try again).
    virtual bool beginTyping(std::u16string_view text) {
        (void)text;
        return true;
    }
    // How many leading code units of `text` the prepared keys can type now. 0 means that
    // keys must be prepared again: only after `settle` (the application has read what was
    // typed so far), with `prepareTyping` on the rest of the text.
    virtual std::size_t typingRoom(std::u16string_view text) { return text.size(); }
    // False when some character of `text` cannot be typed as itself here (the application
    // would receive another character, or none).
    virtual bool typesExactly(std::u16string_view text) {
        (void)text;
        return true;
    }
    virtual void prepareTyping(std::u16string_view rest) { (void)rest; }
    // The session is over; what it changed is put back once the application has read it.
    virtual void endTyping() {}

    // True when key events reach whatever has the keyboard at the moment each is handled, one
    // by one (X11), so that text is typed a character at a time, each after the application
    // has handled the one before and the checks have passed for it. False where a batch of
    // text goes to its process as one event.
    virtual bool typesOneByOne() { return false; }
    // Calls `done` on the main loop once the application of `pid` has handled the events
    // sent to it so far, or after at most about a second.
    virtual void settle(int pid, std::function<void()> done) {
        (void)pid;
        done();
    }
    // True when another program holds this key combination for itself (a system shortcut
    // such as the window manager's), so that the application would never see it.
    virtual bool combinationReserved(uint16_t keyCode, uint64_t flags) {
        (void)keyCode;
        (void)flags;
        return false;
    }
    // Lets go of every key and button this process holds down and puts back every key it
    // changed, now; for the helper's last moments.
    virtual void releaseAll() {}
};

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
};

}  // namespace ch::platform
