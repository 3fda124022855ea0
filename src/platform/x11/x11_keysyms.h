#pragma once

// Keysyms for the helper's key codes, modifier flags and text characters. No Xlib state:
// these are fixed tables and the X keysym encoding.

#include <X11/X.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ch::platform::x11 {

// The keysym of a virtual key code of the key table (ANSI key positions named by the
// character they carry on a US layout), or none for a code outside the table.
std::optional<KeySym> keysymForKeyCode(uint16_t keyCode);

// The modifier keysyms that an event's flag mask asks for, in press order. "cmd" and "win"
// share one flag, which is Super on X.
std::vector<KeySym> modifierKeysyms(uint64_t flags);

// The keysym that types one Unicode scalar value, or none for a character that no key can
// type (other control characters, surrogates). Line feed and carriage return are Return, tab
// is Tab.
std::optional<KeySym> keysymForCharacter(char32_t c);

// The character a keysym types, or 0 when it types none or is a keypad or function keysym
// (those depend on lock state, so text never borrows them).
char32_t characterOfKeysym(KeySym keysym);

}  // namespace ch::platform::x11
