#include "platform/mac/mac_keys.h"

#include <array>
#include <utility>

namespace ch::platform::mac {
namespace {

constexpr uint16_t kReturnKey = 36;
constexpr uint16_t kTabKey = 48;

// The modifiers in the order their keys go down (and, reversed, up): flag and left-hand key.
constexpr std::array<std::pair<uint64_t, uint16_t>, 4> kModifierKeys = {{
    {0x40000, 59},   // control
    {0x80000, 58},   // option
    {0x20000, 56},   // shift
    {0x100000, 55},  // command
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

std::vector<TextPart> textParts(const std::u16string& text, uint16_t textKey) {
    std::vector<TextPart> parts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isLineBreak(unit) || unit == u'\t') {
            parts.push_back({u"", unit == u'\t' ? kTabKey : kReturnKey});
            if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            continue;
        }
        if (parts.empty() || parts.back().text.empty()) parts.push_back({u"", textKey});
        parts.back().text += unit;
    }
    return parts;
}

}  // namespace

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

std::vector<KeyStroke> keyStrokes(const SyntheticEvent& e, const KeyLayout* layout) {
    const bool autorepeat = e.autorepeat && e.keyDown;
    std::vector<KeyStroke> strokes;
    if (!e.text.empty()) {
        const std::vector<TextPart> parts = textParts(e.text, e.keyCode);
        if (parts.empty()) return strokes;
        if (e.keyDown) {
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
    const uint16_t code = layout ? layoutKeyCode(e.keyCode, *layout) : e.keyCode;
    if (e.keyDown) {
        uint64_t held = 0;
        if (!autorepeat) {
            for (const auto& [flag, key] : kModifierKeys) {
                if (!(e.flags & flag)) continue;
                held |= flag;
                strokes.push_back({key, true, true, false, held, u""});
            }
        }
        strokes.push_back({code, true, false, autorepeat, e.flags, u""});
    } else {
        strokes.push_back({code, false, false, false, e.flags, u""});
        uint64_t held = e.flags;
        for (auto it = kModifierKeys.rbegin(); it != kModifierKeys.rend(); ++it) {
            if (!(held & it->first)) continue;
            held &= ~it->first;
            strokes.push_back({it->second, false, true, false, held, u""});
        }
    }
    return strokes;
}

}  // namespace ch::platform::mac
