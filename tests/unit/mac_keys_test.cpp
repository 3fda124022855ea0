// The macOS key translation on its own: typed text split at its Tab and line-break keys, and
// the press and release of one event together giving every part exactly once.

#include "platform/mac/mac_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/key_tables.h"

namespace ch::platform::mac {
namespace {

// The strokes of a typed batch: its press, then its release.
std::vector<KeyStroke> typed(const std::u16string& text) {
    std::vector<KeyStroke> out = textStrokes(TextInput{text, true});
    for (auto& s : textStrokes(TextInput{text, false})) out.push_back(s);
    return out;
}

KeyStroke down(uint16_t code, std::u16string text = u"") {
    return {code, true, false, false, 0, std::move(text)};
}
KeyStroke up(uint16_t code, std::u16string text = u"") {
    return {code, false, false, false, 0, std::move(text)};
}

TEST(MacKeys, TypedTextGoesAsRunsAndKeys) {
    struct Case {
        std::u16string text;
        std::vector<KeyStroke> expected;
    };
    const Case cases[] = {
        {u"abc", {down(0, u"abc"), up(0, u"abc")}},
        {u"\t", {down(48), up(48)}},
        {u"\n", {down(36), up(36)}},
        {u"\r", {down(36), up(36)}},
        // A CR LF pair is one line break.
        {u"x\r\n", {down(0, u"x"), up(0, u"x"), down(36), up(36)}},
        {u"\n\n", {down(36), up(36), down(36), up(36)}},
        {u"a\tb", {down(0, u"a"), up(0, u"a"), down(48), up(48), down(0, u"b"), up(0, u"b")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed(c.text), c.expected) << c.text.size();
    }
}

TEST(MacKeys, OnlyLettersAndDigitsFollowTheLayout) {
    // A layout that puts "a" on key 12 and "1" on key 40.
    const KeyLayout layout = {{u'a', 12}, {u'1', 40}};
    EXPECT_EQ(layoutKeyCode(0, layout), 12);   // a
    EXPECT_EQ(layoutKeyCode(18, layout), 40);  // 1
    EXPECT_EQ(layoutKeyCode(12, layout), 12);  // q: not on this layout, keeps its place
    EXPECT_EQ(layoutKeyCode(36, layout), 36);  // Return is no character key
    EXPECT_EQ(layoutKeyCode(48, layout), 48);  // Tab
    EXPECT_EQ(layoutKeyCode(53, KeyLayout()), 53);
}

// The key table's letters and digits are ANSI positions: each key's code is the position whose
// character is the key's name, and every key of the table has a code of its own.
TEST(MacKeys, EveryKeyOfTheTableHasItsOwnCodeAndLettersSitWhereTheyAreNamed) {
    std::set<uint16_t> codes;
    for (const auto& [name, key] : keyTable()) {
        const uint16_t code = keyCode(key);
        EXPECT_TRUE(codes.insert(code).second) << name << " shares code " << code;
        const auto character = ansiCharacter(code);
        if (name.size() == 1) {
            ASSERT_TRUE(character.has_value()) << name;
            EXPECT_EQ(*character, static_cast<char16_t>(name[0])) << name;
        } else {
            EXPECT_FALSE(character.has_value()) << name;
        }
    }
    EXPECT_EQ(codes.size(), kKeyCount);
}

TEST(MacKeys, ACombinationPressesItsModifiersInOrderWithTheFlagsHeldThen) {
    const KeyInput press{Key::right, {Modifier::shift, Modifier::control}, true, false};
    const std::vector<KeyStroke> expected = {
        {59, true, true, false, 0x40000, u""},             // control
        {56, true, true, false, 0x40000 | 0x20000, u""},   // shift
        {124, true, false, false, 0x40000 | 0x20000, u""}  // the right arrow
    };
    EXPECT_EQ(keyStrokes(press, nullptr), expected);
    KeyInput release = press;
    release.down = false;
    const std::vector<KeyStroke> released = {{124, false, false, false, 0x60000, u""},
                                             {56, false, true, false, 0x40000, u""},
                                             {59, false, true, false, 0, u""}};
    EXPECT_EQ(keyStrokes(release, nullptr), released);
    KeyInput repeat = press;
    repeat.autorepeat = true;
    EXPECT_EQ(keyStrokes(repeat, nullptr),
              (std::vector<KeyStroke>{{124, true, false, true, 0x60000, u""}}));
    EXPECT_EQ(eventFlags({Modifier::command, Modifier::alt}), 0x100000u | 0x80000u);
}

}  // namespace
}  // namespace ch::platform::mac
