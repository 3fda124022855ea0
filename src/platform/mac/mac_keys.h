#pragma once

// How one key event of the seam becomes the Quartz keyboard events a Mac application expects.
// Plain C++ without any Apple header, so that the simulated desktop can show the same
// translation on any system.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/events.h"

namespace ch::platform::mac {

// A keyboard layout as far as the translation needs it: the key code of each character that
// a key of the layout types with no modifier held.
using KeyLayout = std::map<char16_t, uint16_t>;

// One keyboard event to post.
struct KeyStroke {
    uint16_t keyCode = 0;
    bool down = false;
    // A modifier key's own press or release (a flags-changed event), not a character key.
    bool modifier = false;
    bool autorepeat = false;
    uint64_t flags = 0;
    std::u16string text;  // the characters to insert instead of the key's own; "" for none
    bool operator==(const KeyStroke&) const = default;
};

// The virtual key code (kVK_ANSI_… and the like) of a key of the key table.
uint16_t keyCode(Key key);

// The CGEventFlags bits of a set of modifiers.
uint64_t eventFlags(Modifiers modifiers);

// The key that typed text rides on, with its string (kVK_ANSI_A); the code itself plays no
// part.
inline constexpr uint16_t kTextKeyCode = 0;

// The letter or digit that an ANSI virtual key code stands for; none for every other key.
std::optional<char16_t> ansiCharacter(uint16_t keyCode);

// The key code on `layout` of the letter or digit that `ansiCode` names: a combination is
// meant by its character (⌘A is "select all" wherever A is). Any other key, and a character
// the layout types only with a modifier (the digits on a French layout), keeps its position.
uint16_t layoutKeyCode(uint16_t ansiCode, const KeyLayout& layout);

// The events that stand for typed text: line feeds and carriage returns go as the Return key
// and tabs as the Tab key, without a string (applications act on those keys' codes, not on
// characters); the rest rides on kTextKeyCode with its string. A press sends every part but
// the last whole and the last one's press; the release (with the same text) sends that last
// one's release.
std::vector<KeyStroke> textStrokes(const TextInput& e);

// The events that stand for a combination: the key's code through `layout` when one is given,
// and the modifiers' own keys pressed before the key and released after it, each with the
// flags held then. A repeated press (`e.autorepeat`) is the key's press alone, marked as a
// repeat: its modifiers are down already.
std::vector<KeyStroke> keyStrokes(const KeyInput& e, const KeyLayout* layout);

}  // namespace ch::platform::mac
