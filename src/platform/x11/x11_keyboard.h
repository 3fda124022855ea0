#pragma once

// Keyboard input over XTest. X events carry key codes, not text: the receiving application
// turns each key code into a keysym through the keyboard mapping it holds. Characters that
// no key of the current layout types are bound to spare key codes (codes without any keysym)
// for the length of a typing session, all that fit in one mapping change, and put back once
// the application has read what they typed.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/main_loop.h"
#include "platform/x11/held_input.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The server's core keyboard mapping as read at one moment.
struct KeyboardMap {
    int minCode = 0;
    int maxCode = -1;
    int width = 0;  // keysyms per key code
    std::vector<KeySym> syms;

    KeySym at(int code, int index) const;
    bool empty(int code) const;
};

class X11Keyboard {
  public:
    X11Keyboard(X11Connection& connection, MainLoop& loop);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // A typing session: false while another program holds the desktop's keyboard lock.
    bool beginTyping(std::u16string_view text);
    // How many leading code units of `text` the current bindings can type.
    std::size_t typingRoom(std::u16string_view text);
    // False when a character of `text` has no keysym, or neither a key of the layout nor a
    // spare code can carry it.
    bool typesExactly(std::u16string_view text);
    // Binds the spare codes anew for the characters `rest` needs next; only once the
    // application has read everything typed with the codes before (see `settle`).
    void prepareTyping(std::u16string_view rest);
    // Ends the session: the bindings are put back once the application has read the text.
    void endTyping();

    // Types the text, character by character, into whatever has the keyboard focus; false
    // when the server refused a request.
    bool typeText(std::u16string_view text);
    // Presses (or releases) the key that types `keysym`, with the modifier keysyms held
    // around it: pressed before the key goes down, released after it comes up.
    bool key(KeySym keysym, const std::vector<KeySym>& modifiers, bool down);
    // One repeat of the key held down by `key`: the key alone up and down again. Nothing for
    // a key the server would not repeat either. False when no such key is held or the server
    // refused.
    bool repeatHeld(KeySym keysym);
    // The desktop's repeat delay and interval in milliseconds; none when keys do not repeat.
    std::optional<std::pair<unsigned, unsigned>> repeatRate();

    // Calls `done` on the main loop once the client with the keyboard focus has handled
    // every event sent before (a _NET_WM_PING round trip), or after at most a second.
    void settle(std::function<void()> done);
    // True when another client has grabbed this combination on the root window.
    bool combinationReserved(KeySym keysym, const std::vector<KeySym>& modifiers);
    // Releases every key pressed here and puts back every binding, now.
    void releaseAll();

    // Puts back every key code this object bound, now.
    void restoreMapping();
    // At most this many spare key codes are used at once (tests use a small number to reach
    // the case of more distinct characters than spare codes).
    void limitSpareCodes(std::size_t limit) { spareLimit_ = limit; }
    // How many mapping changes binding characters have been made (for tests).
    int bindCount() const { return bindCount_; }
    // The record of what is held and bound, for a guardian or a later helper to undo.
    HeldInputRecord& heldInput() { return record_; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Stroke {
        KeyCode code = 0;
        bool shift = false;
    };
    // A key's XKB description before it was bound, to be put back exactly.
    struct SavedKey {
        int groups = 0;
        int types[4] = {0, 0, 0, 0};
        std::vector<KeySym> syms;
    };

    // Reads the layout: where each keysym and character is typed, and the spare codes.
    void readLayout();
    std::optional<Stroke> strokeFor(KeySym keysym) const;
    // Binds keysyms to spare codes in one mapping change; `reuse` allows codes bound before.
    void bindFor(std::u16string_view text, bool reuse);
    bool writeBindings(const std::vector<std::pair<int, KeySym>>& bindings);
    bool acquireLock();
    void releaseLock();
    // Modifier keys that are down now but not pressed by this object (a user's hand).
    std::vector<KeyCode> foreignModifiersDown();
    void fakeStroke(const Stroke& stroke, KeyCode shiftCode);
    Window pingTarget();
    void pollPing(uint64_t serial, Clock::time_point deadline, std::function<void()> done);
    // True when the server repeats the key while it is held.
    bool keyRepeats(KeyCode code);
    // Switches the server's repeat of one key on or off. Every change this helper makes to the
    // keyboard's repeat goes through here.
    void setKeyRepeat(KeyCode code, bool on);

    X11Connection& connection_;
    MainLoop& loop_;
    HeldInputRecord record_;
    std::unordered_map<KeySym, Stroke> byKeysym_;
    std::unordered_map<char32_t, Stroke> byCharacter_;
    std::vector<int> spares_;
    std::map<int, KeySym> bound_;
    std::map<int, SavedKey> original_;
    std::size_t spareLimit_ = SIZE_MAX;
    int bindCount_ = 0;
    bool inSession_ = false;
    bool lockHeld_ = false;
    Window lockWindow_ = 0;
    uint64_t restoreGeneration_ = 0;
    Display* pingDisplay_ = nullptr;
    Window pingClock_ = 0;  // on pingDisplay_: its property changes tell the server's time
    uint64_t pingSerial_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The key of the last key press, so that its release uses the same codes.
    struct Held {
        KeySym keysym = NoSymbol;
        Stroke stroke;
        std::vector<KeyCode> modifiers;
        std::vector<KeyCode> foreign;  // released for the press, pressed again after
        // The server repeated the key before it was held: its repeat is off for the hold
        // (the helper sends the repeats) and on again after.
        bool repeats = false;
    };
    std::optional<Held> held_;
    // The releases of a held key and its modifiers, and the user's modifiers pressed again.
    void releaseKeys(const Held& held);
};

}  // namespace ch::platform::x11
