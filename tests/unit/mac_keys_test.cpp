// The macOS key translation on its own: typed text split at its Tab and line-break keys, and
// the press and release of one event together giving every part exactly once.

#include "platform/mac/mac_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace ch::platform::mac
