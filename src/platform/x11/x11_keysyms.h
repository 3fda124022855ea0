#pragma once

// Keysyms for the keys of the key table, the modifiers and text characters. No Xlib state:
// these are fixed tables and the X keysym encoding.

#include <X11/X.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/events.h"

namespace ch::platform::x11 {

// The keysym of a key of the key table (the letters and digits by the character they carry
// on a US layout).
KeySym keysymForKey(Key key);

// The keysyms of the modifier keys held for a set of modifiers, in press order. Command
// ("cmd", "win") is Super on X.
std::vector<KeySym> modifierKeysyms(Modifiers modifiers);

// The keysym that types one Unicode scalar value, or none for a character that no key can
// type (other control characters, surrogates). Line feed and carriage return are Return, tab
// is Tab.
std::optional<KeySym> keysymForCharacter(char32_t c);

// The character a keysym types, or 0 when it types none or is a keypad or function keysym
// (those depend on lock state, so text never borrows them).
char32_t characterOfKeysym(KeySym keysym);

}  // namespace ch::platform::x11
