// The X11 translation of the key table: every key a request can name is a keysym of its own,
// the one X names for it, so that no key of the table is sent as another.

// gtest before Xlib: Xlib's None macro would break gtest's own None.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
// clang-format on

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/key_tables.h"
#include "platform/x11/x11_keysyms.h"

namespace ch::platform::x11 {
namespace {

// X's name of each key that is not a letter or a digit.
const std::map<std::string, std::string> kNamedKeys = {
    {"enter", "Return"},  {"tab", "Tab"},       {"space", "space"}, {"backspace", "BackSpace"},
    {"escape", "Escape"}, {"home", "Home"},     {"end", "End"},     {"pageup", "Prior"},
    {"pagedown", "Next"}, {"delete", "Delete"}, {"left", "Left"},   {"right", "Right"},
    {"down", "Down"},     {"up", "Up"},
};

TEST(X11Keysyms, EveryKeyOfTheTableIsTheKeysymXNamesForIt) {
    std::set<KeySym> seen;
    for (const auto& [name, key] : keyTable()) {
        const KeySym keysym = keysymForKey(key);
        ASSERT_NE(keysym, static_cast<KeySym>(NoSymbol)) << name;
        EXPECT_TRUE(seen.insert(keysym).second) << name << " shares its keysym";
        const char* xName = XKeysymToString(keysym);
        ASSERT_NE(xName, nullptr) << name;
        std::string expected = name;
        if (auto named = kNamedKeys.find(name); named != kNamedKeys.end()) {
            expected = named->second;
        } else if (name.size() > 1) {
            expected[0] = 'F';  // f1 … f12
        }
        EXPECT_EQ(xName, expected) << name;
    }
    EXPECT_EQ(seen.size(), kKeyCount);
}

TEST(X11Keysyms, ModifiersGoDownInOrderAsTheirLeftKeys) {
    struct Case {
        Modifiers modifiers;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {{}, {}},
        {{Modifier::command}, {"Super_L"}},
        {{Modifier::shift, Modifier::control}, {"Control_L", "Shift_L"}},
        {{Modifier::command, Modifier::shift, Modifier::alt, Modifier::control},
         {"Control_L", "Alt_L", "Shift_L", "Super_L"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> keys;
        for (KeySym keysym : modifierKeysyms(c.modifiers)) keys.push_back(XKeysymToString(keysym));
        EXPECT_EQ(keys, c.keys);
    }
}

}  // namespace
}  // namespace ch::platform::x11
