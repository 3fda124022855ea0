#include "platform/mac/mac_keys.h"

#include <array>
#include <utility>

namespace ch::platform::mac {
namespace {

constexpr uint16_t kReturnKey = 36;
constexpr uint16_t kTabKey = 48;

// The virtual key code of each key of the key table, in the order of `Key`.
constexpr std::array<uint16_t, kKeyCount> kKeyCodes = {
    0,   11,  8,   2,   14,  3,  5,  4,   34,  38,  40,  37,  46,  // a … m
    45,  31,  35,  12,  15,  1,  17, 32,  9,   13,  7,   16,  6,   // n … z
    29,  18,  19,  20,  21,  23, 22, 26,  28,  25,                 // 0 … 9
    36,  48,  49,  51,  53,                                        // enter … escape
    122, 120, 99,  118, 96,  97, 98, 100, 101, 109, 103, 111,      // F1 … F12
    115, 119, 116, 121, 117,                                       // home … forward delete
    123, 124, 125, 126,                                            // left, right, down, up
};

// The modifiers in the order their keys go down (and, reversed, up): the modifier, its
// CGEventFlags bit and its left-hand key.
struct ModifierKey {
    Modifier modifier;
    uint64_t flag;
    uint16_t key;
};
constexpr std::array<ModifierKey, 4> kModifierKeys = {{
    {Modifier::control, 0x40000, 59},
    {Modifier::alt, 0x80000, 58},  // option
    {Modifier::shift, 0x20000, 56},
    {Modifier::command, 0x100000, 55},
}};

constexpr std::array<std::pair<uint16_t, char16_t>, 36> kAnsiCharacters = {{
    {0, u'a'},  {1, u's'},  {2, u'd'},  {3, u'f'},  {4, u'h'},  {5, u'g'},  {6, u'z'},  {7, u'x'},
    {8, u'c'},  {9, u'v'},  {11, u'b'}, {12, u'q'}, {13, u'w'}, {14, u'e'}, {15, u'r'}, {16, u'y'},
    {17, u't'}, {18, u'1'}, {19, u'2'}, {20, u'3'}, {21, u'4'}, {22, u'6'}, {23, u'5'}, {25, u'9'},
    {26, u'7'}, {28, u'8'}, {29, u'0'}, {31, u'o'}, {32, u'u'}, {34, u'i'}, {35, u'p'}, {37, u'l'},
    {38, u'j'}, {40, u'k'}, {45, u'n'}, {46, u'm'},
}};

bool isLineBreak(char16_t unit) {
    return unit == u'\n' || unit == u'\r';
}

// The parts of typed text: runs of characters, and single keys for a line break (a CR LF
// pair is one) or a tab.
struct TextPart {
    std::u16string text;
    uint16_t key = 0;
};

std::vector<TextPart> textParts(const std::u16string& text) {
    std::vector<TextPart> parts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isLineBreak(unit) || unit == u'\t') {
            parts.push_back({u"", unit == u'\t' ? kTabKey : kReturnKey});
            if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            continue;
        }
        if (parts.empty() || parts.back().text.empty()) parts.push_back({u"", kTextKeyCode});
        parts.back().text += unit;
    }
    return parts;
}

}  // namespace

uint16_t keyCode(Key key) {
    return kKeyCodes[static_cast<std::size_t>(key)];
}

uint64_t eventFlags(Modifiers modifiers) {
    uint64_t flags = 0;
    for (const auto& m : kModifierKeys) {
        if (modifiers.has(m.modifier)) flags |= m.flag;
    }
    return flags;
}

std::optional<char16_t> ansiCharacter(uint16_t keyCode) {
    for (const auto& [code, character] : kAnsiCharacters) {
        if (code == keyCode) return character;
    }
    return std::nullopt;
}

uint16_t layoutKeyCode(uint16_t ansiCode, const KeyLayout& layout) {
    const auto character = ansiCharacter(ansiCode);
    if (!character) return ansiCode;
    auto it = layout.find(*character);
    return it == layout.end() ? ansiCode : it->second;
}

std::vector<KeyStroke> textStrokes(const TextInput& e) {
    std::vector<KeyStroke> strokes;
    const std::vector<TextPart> parts = textParts(e.text);
    if (parts.empty()) return strokes;
    if (e.down) {
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            strokes.push_back({parts[i].key, true, false, false, 0, parts[i].text});
            strokes.push_back({parts[i].key, false, false, false, 0, parts[i].text});
        }
        strokes.push_back({parts.back().key, true, false, false, 0, parts.back().text});
    } else {
        strokes.push_back({parts.back().key, false, false, false, 0, parts.back().text});
    }
    return strokes;
}

std::vector<KeyStroke> keyStrokes(const KeyInput& e, const KeyLayout* layout) {
    const bool autorepeat = e.autorepeat && e.down;
    const uint64_t flags = eventFlags(e.modifiers);
    const uint16_t ansi = keyCode(e.key);
    const uint16_t code = layout ? layoutKeyCode(ansi, *layout) : ansi;
    std::vector<KeyStroke> strokes;
    if (e.down) {
        uint64_t held = 0;
        if (!autorepeat) {
            for (const auto& m : kModifierKeys) {
                if (!(flags & m.flag)) continue;
                held |= m.flag;
                strokes.push_back({m.key, true, true, false, held, u""});
            }
        }
        strokes.push_back({code, true, false, autorepeat, flags, u""});
    } else {
        strokes.push_back({code, false, false, false, flags, u""});
        uint64_t held = flags;
        for (auto it = kModifierKeys.rbegin(); it != kModifierKeys.rend(); ++it) {
            if (!(held & it->flag)) continue;
            held &= ~it->flag;
            strokes.push_back({it->key, false, true, false, held, u""});
        }
    }
    return strokes;
}

}  // namespace ch::platform::mac
