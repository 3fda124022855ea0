#pragma once

// The keyboard mapping as the helper types on it: where each keysym and character is typed,
// and the spare key codes (codes without any keysym) that characters no key types are bound
// to for a while, all in one mapping change, and put back exactly as they were.

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The key code that types a keysym, and whether shift must be held for it.
struct Stroke {
    KeyCode code = 0;
    bool shift = false;
};

// Calls `fn(character, units)` for each character of the text until it answers false; a
// carriage return and line feed make one line break of two units.
template <class Fn>
void forEachCharacter(std::u16string_view text, Fn fn) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        std::size_t units = 1;
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            units = 2;
        } else if (c == U'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            units = 2;
        }
        if (!fn(c, units)) return;
        i += units;
    }
}

class KeymapBindings {
  public:
    // `record` is told of every binding before it goes out, for a guardian to undo.
    KeymapBindings(X11Connection& connection, HeldInputRecord& record)
        : connection_(connection), record_(record) {}
    KeymapBindings(const KeymapBindings&) = delete;
    KeymapBindings& operator=(const KeymapBindings&) = delete;

    // Reads the layout: where each keysym and character is typed, and the spare codes.
    void readLayout();
    std::optional<Stroke> strokeFor(KeySym keysym) const;
    // Binds the keysyms of the characters `text` needs that no key types to spare codes, in
    // one mapping change; `reuse` allows codes bound before.
    void bindFor(std::u16string_view text, bool reuse);
    // Binds one keysym to a spare code not bound yet; false when none is left or the server
    // refused.
    bool bindSpare(KeySym keysym);
    // Puts back every key code bound here, now.
    void restoreMapping();

    // The spare codes as the last read of the layout found them.
    const std::vector<int>& spares() const { return spares_; }
    bool anyBound() const { return !bound_.empty(); }
    bool isBound(KeyCode code) const { return bound_.contains(code); }
    void limitSpareCodes(std::size_t limit) { spareLimit_ = limit; }
    int bindCount() const { return bindCount_; }

  private:
    // A key's XKB description before it was bound, to be put back exactly.
    struct SavedKey {
        int groups = 0;
        int types[4] = {0, 0, 0, 0};
        std::vector<KeySym> syms;
    };
    bool writeBindings(const std::vector<std::pair<int, KeySym>>& bindings);

    X11Connection& connection_;
    HeldInputRecord& record_;
    std::unordered_map<KeySym, Stroke> byKeysym_;
    std::unordered_map<char32_t, Stroke> byCharacter_;
    std::vector<int> spares_;
    std::map<int, KeySym> bound_;
    std::map<int, SavedKey> original_;
    std::size_t spareLimit_ = SIZE_MAX;
    int bindCount_ = 0;
};

}  // namespace ch::platform::x11
