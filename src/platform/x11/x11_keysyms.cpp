#include "platform/x11/x11_keysyms.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace ch::platform::x11 {
namespace {

// Virtual key code to keysym, one row per name of the key table.
constexpr std::array<std::pair<uint16_t, KeySym>, 62> kKeyCodeKeysyms = {{
    {0, XK_a},         {11, XK_b},          {8, XK_c},        {2, XK_d},      {14, XK_e},
    {3, XK_f},         {5, XK_g},           {4, XK_h},        {34, XK_i},     {38, XK_j},
    {40, XK_k},        {37, XK_l},          {46, XK_m},       {45, XK_n},     {31, XK_o},
    {35, XK_p},        {12, XK_q},          {15, XK_r},       {1, XK_s},      {17, XK_t},
    {32, XK_u},        {9, XK_v},           {13, XK_w},       {7, XK_x},      {16, XK_y},
    {6, XK_z},         {29, XK_0},          {18, XK_1},       {19, XK_2},     {20, XK_3},
    {21, XK_4},        {23, XK_5},          {22, XK_6},       {26, XK_7},     {28, XK_8},
    {25, XK_9},        {36, XK_Return},     {48, XK_Tab},     {49, XK_space}, {51, XK_BackSpace},
    {53, XK_Escape},   {122, XK_F1},        {120, XK_F2},     {99, XK_F3},    {118, XK_F4},
    {96, XK_F5},       {97, XK_F6},         {98, XK_F7},      {100, XK_F8},   {101, XK_F9},
    {109, XK_F10},     {103, XK_F11},       {111, XK_F12},    {115, XK_Home}, {119, XK_End},
    {116, XK_Page_Up}, {121, XK_Page_Down}, {117, XK_Delete}, {123, XK_Left}, {124, XK_Right},
    {125, XK_Down},    {126, XK_Up},
}};

// Flag bits of the key command, in the order the modifiers go down.
constexpr std::array<std::pair<uint64_t, KeySym>, 4> kModifierKeysyms = {{
    {0x40000, XK_Control_L},
    {0x80000, XK_Alt_L},
    {0x20000, XK_Shift_L},
    {0x100000, XK_Super_L},
}};

}  // namespace

std::optional<KeySym> keysymForKeyCode(uint16_t keyCode) {
    for (const auto& [code, keysym] : kKeyCodeKeysyms) {
        if (code == keyCode) return keysym;
    }
    return std::nullopt;
}

std::vector<KeySym> modifierKeysyms(uint64_t flags) {
    std::vector<KeySym> out;
    for (const auto& [flag, keysym] : kModifierKeysyms) {
        if (flags & flag) out.push_back(keysym);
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
