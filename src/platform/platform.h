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
};

}  // namespace ch::platform
