// The simulated desktop's log writer: each event of the seam becomes the line the scenario
// format documents, in its event type, button, key code and flag numbers.

#include "platform/sim/sim_event_log.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace ch::platform::sim {
namespace {

using nlohmann::json;

// Checks the JSON lines the log writer builds: pointerLine and scrollLine take the pid and an
// event, keyLine takes the pid and a stroke that plainStroke makes from a key or text. The pointer
// test goes through a table of actions and buttons, the other test takes examples of the remaining
// kinds. Both compare whole objects, so an extra or missing key fails as well as a wrong number.
TEST(SimEventLog, PointerEventsAreTheDocumentedTypeAndButtonNumbers) {
    struct Case {
        PointerAction action;
        PointerButton button;
        int type, number;
    };
    // A move is type 5 with button 0 even when the right button is given. A press, release or drag
    // has a type of its own per button, and the button number follows: left 0, right 1, middle 2.
    const Case cases[] = {
        {PointerAction::press, PointerButton::left, 1, 0},
        {PointerAction::release, PointerButton::left, 2, 0},
        {PointerAction::press, PointerButton::right, 3, 1},
        {PointerAction::release, PointerButton::right, 4, 1},
        {PointerAction::move, PointerButton::left, 5, 0},
        {PointerAction::move, PointerButton::right, 5, 0},
        {PointerAction::drag, PointerButton::left, 6, 0},
        {PointerAction::drag, PointerButton::right, 7, 1},
        {PointerAction::press, PointerButton::middle, 25, 2},
        {PointerAction::release, PointerButton::middle, 26, 2},
        {PointerAction::drag, PointerButton::middle, 27, 2},
    };
    for (const auto& c : cases) {
        const json line = pointerLine(7, {c.action, c.button, 2, {10.5, -3}});
        EXPECT_EQ(line, (json{{"kind", "mouse"},
                              {"pid", 7},
                              {"type", c.type},
                              {"button", c.number},
                              {"x", 10.5},
                              {"y", -3.0},
                              {"clickState", 2}}))
            << line.dump();
    }
}

TEST(SimEventLog, ScrollKeyAndTextLinesAreAsDocumented) {
    EXPECT_EQ(scrollLine(7, {{1, 2}, -30, 40}), (json{{"kind", "scroll"},
                                                      {"pid", 7},
                                                      {"x", 1.0},
                                                      {"y", 2.0},
                                                      {"wheel1", -30},
                                                      {"wheel2", 40},
                                                      {"wheel3", 0},
                                                      {"units", 0}}));
    const json key = keyLine(7, plainStroke(KeyInput{Key::escape, {Modifier::command}, true}));
    EXPECT_EQ(key, (json{{"kind", "key"},
                         {"pid", 7},
                         {"down", true},
                         {"keyCode", 53},
                         {"flags", 0x100000},
                         {"text", ""}}));
    // A text stroke has key code 0 and no flags, while the escape key above has empty text. The
    // accented letter is one UTF-16 unit in the input and two bytes of UTF-8 in the line.
    const json text = keyLine(7, plainStroke(TextInput{u"h\u00e9", false}));
    EXPECT_EQ(text, (json{{"kind", "key"},
                          {"pid", 7},
                          {"down", false},
                          {"keyCode", 0},
                          {"flags", 0},
                          {"text", "h\u00e9"}}));
}

}  // namespace
}  // namespace ch::platform::sim
