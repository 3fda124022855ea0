#pragma once

// Keyboard input over XTest. X events carry key codes, not text: the receiving application
// turns each key code into a keysym through the keyboard mapping it holds. Characters that
// no key of the current layout types are bound to spare key codes (KeymapBindings) for the
// length of a typing session, under the desktop's keyboard lock (KeyboardLock), and put back
// once the application has read what they typed (PingSettler).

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

#include "platform/lifeline.h"
#include "platform/main_loop.h"
#include "platform/x11/held_input.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keyboard_lock.h"
#include "platform/x11/x11_keymap.h"
#include "platform/x11/x11_ping.h"

namespace ch::platform::x11 {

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
    void settle(std::function<void()> done) { ping_.settle(std::move(done)); }
    // True when another client has grabbed this combination on the root window.
    bool combinationReserved(KeySym keysym, const std::vector<KeySym>& modifiers);
    // Releases every key pressed here and puts back every binding, now.
    void releaseAll();

    // Puts back every key code this object bound, now.
    void restoreMapping() { keymap_.restoreMapping(); }
    // At most this many spare key codes are used at once (tests use a small number to reach
    // the case of more distinct characters than spare codes).
    void limitSpareCodes(std::size_t limit) { keymap_.limitSpareCodes(limit); }
    // How many mapping changes binding characters have been made (for tests).
    int bindCount() const { return keymap_.bindCount(); }
    // The record of what is held and bound, for a guardian or a later helper to undo.
    HeldInputRecord& heldInput() { return record_; }

  private:
    // Modifier keys that are down now but not pressed by this object (a user's hand).
    std::vector<KeyCode> foreignModifiersDown();
    void fakeStroke(const Stroke& stroke, KeyCode shiftCode);
    // True when the server repeats the key while it is held.
    bool keyRepeats(KeyCode code);
    // Switches the server's repeat of one key on or off. Every change this helper makes to the
    // keyboard's repeat goes through here.
    void setKeyRepeat(KeyCode code, bool on);

    X11Connection& connection_;
    HeldInputRecord record_;
    KeymapBindings keymap_{connection_, record_};
    KeyboardLock lock_{connection_};
    PingSettler ping_;
    bool inSession_ = false;
    uint64_t restoreGeneration_ = 0;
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

    Lifeline<X11Keyboard> lifeline_{this};
};

}  // namespace ch::platform::x11
