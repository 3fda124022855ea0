#include "platform/x11/x11_keysyms.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace ch::platform::x11 {
namespace {

// The keysym of each key of the key table, in the order of `Key`.
constexpr std::array<KeySym, kKeyCount> kKeyKeysyms = {
    XK_a,         XK_b,      XK_c,    XK_d,     XK_e,      XK_f,    XK_g,     XK_h,
    XK_i,         XK_j,      XK_k,    XK_l,     XK_m,      XK_n,    XK_o,     XK_p,
    XK_q,         XK_r,      XK_s,    XK_t,     XK_u,      XK_v,    XK_w,     XK_x,
    XK_y,         XK_z,      XK_0,    XK_1,     XK_2,      XK_3,    XK_4,     XK_5,
    XK_6,         XK_7,      XK_8,    XK_9,     XK_Return, XK_Tab,  XK_space, XK_BackSpace,
    XK_Escape,    XK_F1,     XK_F2,   XK_F3,    XK_F4,     XK_F5,   XK_F6,    XK_F7,
    XK_F8,        XK_F9,     XK_F10,  XK_F11,   XK_F12,    XK_Home, XK_End,   XK_Page_Up,
    XK_Page_Down, XK_Delete, XK_Left, XK_Right, XK_Down,   XK_Up,
};

// The modifiers in the order they go down, and the key of each.
constexpr std::array<std::pair<Modifier, KeySym>, 4> kModifierKeysyms = {{
    {Modifier::control, XK_Control_L},
    {Modifier::alt, XK_Alt_L},
    {Modifier::shift, XK_Shift_L},
    {Modifier::command, XK_Super_L},
}};

}  // namespace

KeySym keysymForKey(Key key) {
    return kKeyKeysyms[static_cast<std::size_t>(key)];
}

std::vector<KeySym> modifierKeysyms(Modifiers modifiers) {
    std::vector<KeySym> out;
    for (const auto& [modifier, keysym] : kModifierKeysyms) {
        if (modifiers.has(modifier)) out.push_back(keysym);
    }
    return out;
}

std::optional<KeySym> keysymForCharacter(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\r':
            return XK_Return;
        case U'\t':
            return XK_Tab;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return std::nullopt;
    if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return std::nullopt;
    // Latin-1's keysyms are its code points.
    if (c < 0x100) return static_cast<KeySym>(c);
    // NOTE: every other character goes through its Unicode keysym, never the legacy one:
    // toolkits translate legacy keysyms with tables of their own, and GTK's maps 28 of them
    // (U+2030 per mille, box drawing, U+27E8 angle brackets among them) to another character
    // or to none. A layout's own key for the character is still found by its character.
    if (xkb_utf32_to_keysym(static_cast<uint32_t>(c)) == XKB_KEY_NoSymbol) return std::nullopt;
    return static_cast<KeySym>(0x1000000 + c);
}

char32_t characterOfKeysym(KeySym keysym) {
    // Keypad, function and modifier keysyms live in 0xff00...0xffff.
    if (keysym == NoSymbol || (keysym >= 0xff00 && keysym <= 0xffff)) return 0;
    return static_cast<char32_t>(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)));
}

}  // namespace ch::platform::x11
