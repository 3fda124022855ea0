#pragma once

// The input seam in the helper's own words: pointer actions, wheel motion, keys of the key
// table with a modifier set, and text. Each backend translates these once, into its platform;
// no platform's codes appear here.
//
// What only some platforms need or can do is a capability of its own (typing sessions,
// settling, reserved combinations, letting go of everything), reached through a pointer in
// `Desktop` that is null where the backend has none: the core asks for it only where it
// exists, and no backend carries a method it ignores.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/geometry.h"

namespace ch::platform {

// ---- The vocabulary -------------------------------------------------------------------------

enum class PointerButton : uint8_t { left, right, middle };

enum class PointerAction : uint8_t {
    move,     // the pointer moves with no button down
    press,    // the button goes down
    release,  // the button comes up
    drag,     // the pointer moves with the button down
};

// One pointer event. `clickCount` is the click it belongs to (1 single, 2 double, 3 triple)
// for a press and its release, 0 for motion.
struct PointerInput {
    PointerAction action = PointerAction::move;
    PointerButton button = PointerButton::left;
    int64_t clickCount = 0;
    Point at;
    bool operator==(const PointerInput&) const = default;
};

// Wheel motion at a point, in pixels per axis, signed as the request gives them.
struct ScrollInput {
    Point at;
    int32_t vertical = 0;
    int32_t horizontal = 0;
    bool operator==(const ScrollInput&) const = default;
};

// The keys a request can name: the key table's, by the character or name they carry on a US
// layout (the letters and digits are positions, not characters).
// clang-format off
enum class Key : uint8_t {
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    digit0, digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9,
    enter, tab, space, backspace, escape,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, end, pageUp, pageDown, forwardDelete,
    left, right, down, up,
};
// clang-format on
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::up) + 1;

// The modifiers as the key table names them: "ctrl", "alt" (Option), "shift", and "cmd" or
// "win" (Command, Super).
enum class Modifier : uint8_t { control, alt, shift, command };

// A set of modifiers.
class Modifiers {
  public:
    constexpr Modifiers() = default;
    constexpr Modifiers(std::initializer_list<Modifier> modifiers) {
        for (Modifier m : modifiers) add(m);
    }
    constexpr Modifiers& add(Modifier m) {
        bits_ = static_cast<uint8_t>(bits_ | bit(m));
        return *this;
    }
    constexpr bool has(Modifier m) const { return (bits_ & bit(m)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    auto operator<=>(const Modifiers&) const = default;

  private:
    static constexpr uint8_t bit(Modifier m) {
        return static_cast<uint8_t>(1u << static_cast<unsigned>(m));
    }
    uint8_t bits_ = 0;
};

// A key going down or up with exactly these modifiers held around it (none clears any held
// one). `autorepeat`: a held key's press sent again, as the keyboard repeats it.
struct KeyInput {
    Key key = Key::a;
    Modifiers modifiers;
    bool down = false;
    bool autorepeat = false;
    bool operator==(const KeyInput&) const = default;
};

// Text typed as one press and release: the press types all of it, the release ends it.
struct TextInput {
    std::u16string text;
    bool down = false;
    bool operator==(const TextInput&) const = default;
};

using Input = std::variant<PointerInput, ScrollInput, KeyInput, TextInput>;

// ---- The service ----------------------------------------------------------------------------

// The private-state event source every synthetic event is made from.
class EventSourceHandle {
  public:
    virtual ~EventSourceHandle() = default;
};

// One event made by `Events::make`, ready to post: what it is, and the backend's own event
// (kept alive with it) where the backend makes one ahead.
struct MadeEvent {
    Input input;
    std::shared_ptr<void> native;
};

// What became of a posted event.
enum class Delivery {
    sent,
    elsewhere,  // not sent: it would have gone to another process than the one named
    failed,     // not sent, or not all of it: the platform refused
};

// How a held key repeats: the pause before the first repeat and between the next ones.
struct KeyRepeat {
    std::chrono::nanoseconds delay;
    std::chrono::nanoseconds interval;
};

// Where key events go on this platform.
enum class KeyRouting {
    toProcess,  // to the process named, a batch of text as one event
    toFocus,    // to whatever has the keyboard when each is handled, one by one (X11)
};

class Events {
  public:
    virtual ~Events() = default;
    // A new private-state event source, or none when the platform cannot make one.
    virtual std::shared_ptr<EventSourceHandle> createSource() = 0;
    // The event made ahead of posting it (a held button's release is made with its press, so
    // that letting go never depends on making an event); none when it cannot be made.
    virtual std::optional<MadeEvent> make(EventSourceHandle* source, const Input& input) = 0;
    // Delivers the event to that process. A pointer event that goes to whatever is under the
    // pointer is sent only when the window there belongs to `pid` at the moment of delivery,
    // and a key press (or text) that goes to whatever has the keyboard only when the
    // keyboard's target does; elsewhere otherwise. Releases are always sent, so that nothing
    // stays down.
    [[nodiscard]] virtual Delivery post(int pid, const MadeEvent& event) = 0;
    // Where the pointer is now, in global coordinates; none when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;
    // Where a held key's press does not repeat by itself (events posted to a process), the
    // repeat rate at which the helper sends the repeats; none where the platform repeats a
    // held key on its own.
    virtual std::optional<KeyRepeat> keyRepeat() = 0;
    // With `toFocus`, text is typed a character at a time, each after the application has
    // handled the one before and the checks have passed for it.
    virtual KeyRouting keyRouting() = 0;
};

// ---- Capabilities: null in `Desktop` where a backend has none ------------------------------

// A backend that must prepare keys for characters (X11 binds spare key codes). A `type`
// request announces its whole text first, so that this is done once for the request. Without
// it, every character is typed as itself and there is always room.
class TypingSessions {
  public:
    virtual ~TypingSessions() = default;
    // Starts typing `text`; false while another program types on this desktop (try again).
    virtual bool beginTyping(std::u16string_view text) = 0;
    // How many leading code units of `text` the prepared keys can type now. 0 means that
    // keys must be prepared again: only after a settle (the application has read what was
    // typed so far), with `prepareTyping` on the rest of the text.
    virtual std::size_t typingRoom(std::u16string_view text) = 0;
    // False when some character of `text` cannot be typed as itself here (the application
    // would receive another character, or none).
    virtual bool typesExactly(std::u16string_view text) = 0;
    virtual void prepareTyping(std::u16string_view rest) = 0;
    // The session is over; what it changed is put back once the application has read it.
    virtual void endTyping() = 0;
};

// A backend that can tell when an application has handled what was sent to it. Without it,
// the core goes on at once.
class Settling {
  public:
    virtual ~Settling() = default;
    // Calls `done` on the main loop once the application of `pid` has handled the events
    // sent to it so far, or after at most about a second.
    virtual void settle(int pid, std::function<void()> done) = 0;
};

// A backend where other programs can take key combinations for themselves (the window
// manager's shortcuts). Without it, no combination is reserved.
class ReservedCombinations {
  public:
    virtual ~ReservedCombinations() = default;
    // True when another program holds this combination, so that the application would never
    // see it.
    virtual bool combinationReserved(Key key, Modifiers modifiers) = 0;
};

// A backend whose keys and buttons stay down in a shared server after the helper has gone.
class InputReset {
  public:
    virtual ~InputReset() = default;
    // Lets go of every key and button this process holds down and puts back every key it
    // changed, now; for the helper's last moments.
    virtual void releaseAll() = 0;
};

}  // namespace ch::platform
