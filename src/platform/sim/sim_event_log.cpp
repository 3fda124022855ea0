/*
 * Turns input events into the JSON objects of the effect log. Pointer and scroll events become a
 * line directly, while key and text events first become a stroke, made here or by the macOS
 * translation, so that one function writes both. Nothing here keeps state or writes to the file;
 * the caller hands the object to the desktop's log, which adds the time.
 */
#include "platform/sim/sim_event_log.h"

#include "platform/text.h"

namespace ch::platform::sim {

using nlohmann::json;

// The button picks a row of numbers and the action a column, so a right drag gives 7. A move
// ignores the button and is 5 whichever one the event carries.
int pointerTypeNumber(const PointerInput& e) {
    // Per button: its press, release and drag.
    struct Types {
        int press, release, drag;
    };
    constexpr Types kLeft{1, 2, 6};
    constexpr Types kRight{3, 4, 7};
    constexpr Types kOther{25, 26, 27};
    constexpr int kMoved = 5;
    const Types& types = e.button == PointerButton::left    ? kLeft
                         : e.button == PointerButton::right ? kRight
                                                            : kOther;
    switch (e.action) {
        case PointerAction::move:
            return kMoved;
        case PointerAction::press:
            return types.press;
        case PointerAction::release:
            return types.release;
        case PointerAction::drag:
            return types.drag;
    }
    return kMoved;
}

int pointerButtonNumber(const PointerInput& e) {
    // Tested before the button, so a move that carries the right button still logs 0.
    if (e.action == PointerAction::move) return 0;
    switch (e.button) {
        case PointerButton::left:
            return 0;
        case PointerButton::right:
            return 1;
        case PointerButton::middle:
            return 2;
    }
    return 0;
}

mac::KeyStroke plainStroke(const KeyInput& e) {
    // The text stays empty: the line identifies the key by its code and modifier flags alone.
    return {mac::keyCode(e.key), e.down, false, false, mac::eventFlags(e.modifiers), u""};
}

mac::KeyStroke plainStroke(const TextInput& e) {
    // The event's whole text travels in a single stroke under the shared text key code, with no
    // modifier flags.
    return {mac::kTextKeyCode, e.down, false, false, 0, e.text};
}

json pointerLine(int pid, const PointerInput& e) {
    return {{"kind", "mouse"},
            {"pid", pid},
            {"type", pointerTypeNumber(e)},
            {"button", pointerButtonNumber(e)},
            {"x", e.at.x},
            {"y", e.at.y},
            {"clickState", e.clickCount}};
}

json scrollLine(int pid, const ScrollInput& e) {
    return {{"kind", "scroll"},     {"pid", pid},
            {"x", e.at.x},          {"y", e.at.y},
            {"wheel1", e.vertical}, {"wheel2", e.horizontal},
            {"wheel3", 0},          {"units", kScrollPixelUnits}};
}

json keyLine(int pid, const mac::KeyStroke& stroke) {
    json entry = {{"kind", "key"},         {"pid", pid},
                  {"down", stroke.down},   {"keyCode", stroke.keyCode},
                  {"flags", stroke.flags}, {"text", utf16ToUtf8(stroke.text)}};
    // Written only when true, so a reader of the log must take a missing key as false.
    if (stroke.autorepeat) entry["autorepeat"] = true;
    return entry;
}

}  // namespace ch::platform::sim
