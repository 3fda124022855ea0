#pragma once

// Keyboard input over XTest. X events carry key codes, not text: the receiving application
// turns each key code into a keysym through the keyboard mapping it holds. Characters that
// no key of the current layout types are bound, for a moment, to spare key codes (codes
// without any keysym) and the mapping is put back afterwards.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/main_loop.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The server's core keyboard mapping as read at one moment.
struct KeyboardMap {
    int minCode = 0;
    int maxCode = -1;
    int width = 0;  // keysyms per key code
    std::vector<KeySym> syms;

    KeySym at(int code, int index) const;
    std::vector<KeySym> row(int code) const;
    bool empty(int code) const;
};

class X11Keyboard {
  public:
    X11Keyboard(X11Connection& connection, MainLoop& loop);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // Types the text, character by character, into whatever has the keyboard focus; false
    // when the server refused a request.
    bool typeText(std::u16string_view text);
    // Presses (or releases) the key that types `keysym`, with the modifier keysyms held
    // around it: pressed before the key goes down, released after it comes up.
    bool key(KeySym keysym, const std::vector<KeySym>& modifiers, bool down);

    // Puts back every key code this object bound, now.
    void restoreMapping();
    // At most this many spare key codes are used at once (tests use a small number to reach
    // the case of more distinct characters than spare codes).
    void limitSpareCodes(std::size_t limit) { spareLimit_ = limit; }
    // How many mapping changes binding characters have been made (for tests).
    int bindCount() const { return bindCount_; }

  private:
    struct Stroke {
        KeyCode code = 0;
        bool shift = false;
    };
    class Plan;

    // Sends the waiting characters that the spare codes can take in one round.
    bool sendRound(bool scheduleNext);
    // Sends every waiting character now, waiting between rounds.
    void flushText();
    KeyboardMap readMap();
    void forgetOverwritten(const KeyboardMap& map);
    // Writes the rows of `codes` from `map`.
    void writeRows(const KeyboardMap& map, std::vector<int> codes);
    void fakeStroke(const Stroke& stroke, KeyCode shiftCode);
    void scheduleRestore();

    X11Connection& connection_;
    MainLoop& loop_;
    // Key codes bound here, with the row they had before.
    std::map<int, std::vector<KeySym>> original_;
    std::map<int, KeySym> bound_;
    std::deque<KeySym> pending_;
    bool roundWaiting_ = false;
    std::size_t spareLimit_ = SIZE_MAX;
    int bindCount_ = 0;
    uint64_t generation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The key of the last key press, so that its release uses the same code.
    struct Held {
        KeySym keysym = NoSymbol;
        Stroke stroke;
        std::vector<KeyCode> modifiers;
    };
    std::optional<Held> held_;
};

}  // namespace ch::platform::x11
