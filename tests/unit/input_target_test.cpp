// Which application may receive input, and the password-field rule.

#include "policy/input_target.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/helper_error.h"
#include "input_fixture.h"

namespace ch {
namespace {

using testing::inputDesktop;
using testing::InputFixture;

// These are whole error texts as outcome() returns them: an error code, a colon and the message
// shown to the user. The tests compare them in full, so changing either the code or the wording in
// the helper fails here.
const std::string kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
const std::string kNoPermission = "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요.";
const std::string kNoFocus = "focus_unavailable: 입력 대상의 보안 상태를 확인할 수 없습니다.";
const std::string kSecure = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";
const std::string kNoTarget = "target_unavailable: 포인터 대상 앱을 확인할 수 없습니다.";
const std::string kOutside = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";
// Notes has pid 101 in the scenario and Mail has 202, so this is the text of a successful check.
const std::string kNotesTarget = "target 101";

// The name is appended as it stands. Cases where no name can be found pass the Korean placeholder
// for "unknown" instead.
std::string notAllowed(const std::string& name) {
    return "not_allowed: 허용되지 않은 앱입니다: " + name;
}

// "target <pid>" for a returned target, the error text otherwise.
std::string outcome(const std::function<platform::RunningApp()>& check) {
    // Turning both results into text lets one table column hold successes and refusals. An
    // exception of another type is not caught, so it fails the test instead of passing for a
    // refusal.
    try {
        return "target " + std::to_string(check().pid);
    } catch (const HelperError& e) {
        return e.message;
    }
}

using Edit = std::function<void(Json&)>;

// Each call starts from a new scenario, so the edits of one case cannot leak into the next. A case
// that passes nullptr gets an empty function, which the test below skips, leaving the scenario
// unedited.
Json edited(const Edit& edit) {
    Json scenario = inputDesktop();
    if (edit) edit(scenario);
    return scenario;
}

// Index 0 is Notes. The element is given by its name in the scenario, and the name need not exist
// there: a case below focuses "nowhere" to get an element without attributes.
void focusOn(Json& s, const std::string& element) {
    s["apps"][0]["focus"] = element;
}

// Mail is left off the list, so putting pid 202 in front is enough to make the frontmost
// application a foreign one.
const AllowList kNotes{"com.example.notes"};

// Any one of the three signs is enough to make a field secure. The role and subrole must match
// exactly: a lower-case spelling or a trailing space does not count.
TEST(SecureField, RoleSubroleOrSecureInput) {
    struct Case {
        const char* role;
        const char* subrole;
        bool secureInput;
        bool secure;
    };
    const Case cases[] = {
        {"AXTextField", "", false, false},
        {"AXSecureTextField", "", false, true},
        {"AXTextField", "AXSecureTextField", false, true},
        {"", "AXSecureTextField", false, true},
        {"AXTextField", "", true, true},
        {"", "", true, true},
        {"axsecuretextfield", "", false, false},
        {"AXSecureTextField ", "", false, false},
        {"AXTextArea", "AXSearchField", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secureField(c.role, c.subrole, c.secureInput), c.secure)
            << c.role << " / " << c.subrole << " / " << c.secureInput;
    }
}

// The list must hold exactly one name, in lower case and without aliases, so "Enter" and "return"
// are refused here. The key command does accept "ESCAPE" in a secure field, so names have to be
// lower-cased before they reach this function.
TEST(SecureField, OnlyALoneNavigationKeyIsPermitted) {
    using Keys = std::vector<std::string>;
    for (const Keys& keys : {Keys{"enter"}, Keys{"tab"}, Keys{"escape"}}) {
        EXPECT_TRUE(permitsSecureKey(keys)) << keys[0];
    }
    for (const Keys& keys : {Keys{}, Keys{"shift", "tab"}, Keys{"tab", "enter"}, Keys{"enter", "a"},
                             Keys{"Enter"}, Keys{"return"}, Keys{"esc"}, Keys{"a"}}) {
        EXPECT_FALSE(permitsSecureKey(keys)) << ::testing::PrintToString(keys);
    }
}

// This covers the step before secureField(), where the values are read from an element. A role
// that fails to read must not end the check early, because the subrole may still mark the field as
// secure.
TEST(SecureField, IsSecureReadsRoleSubroleAndTheSystemState) {
    struct Case {
        Json attrs;
        bool secureInput;
        bool secure;
    };
    const Case cases[] = {
        {{{"AXRole", "AXTextField"}}, false, false},
        {{{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}}, false, true},
        {{{"AXRole", "AXSecureTextField"}}, false, true},
        {{{"AXRole", {{"fail", true}}}, {"AXSubrole", "AXSecureTextField"}}, false, true},
        // A role that is not a string counts as no role.
        {{{"AXRole", 5}, {"AXSubrole", nullptr}}, false, false},
        {Json::object(), false, false},
        {Json::object(), true, true},
        {{{"AXRole", "AXButton"}}, true, true},
    };
    for (const auto& c : cases) {
        Json s = inputDesktop();
        // The element is stored under the same name that the reference below uses. It is never
        // given the focus, so the result depends on the element passed in and on the system-wide
        // flag.
        s["elements"]["probe"] = c.attrs;
        s["secureInput"] = c.secureInput;
        InputFixture f(s);
        platform::Element probe =
            platform::Element(std::make_shared<platform::sim::SimElementRef>("probe", 101));
        EXPECT_EQ(isSecure(f.helper, probe), c.secure) << c.attrs << " " << c.secureInput;
    }
}

// The order is Stop, allowed frontmost application, Accessibility permission, readable focus, then
// the secure-field rule. Cases with two faults at once pin that order, since only the earlier
// fault may be reported. Moving a check in the helper changes which message the user sees.
TEST(InputTarget, ChecksInOrderForKeyboardInput) {
    struct Case {
        const char* what;
        Edit edit;
        std::string expected;
        bool stop = false;
    };
    const Case cases[] = {
        {"allowed, plain field", nullptr, kNotesTarget},
        {"stopped wins over a foreign frontmost", [](Json& s) { s["frontmost"] = 202; }, kStopped,
         true},
        {"stopped", nullptr, kStopped, true},
        {"no frontmost", [](Json& s) { s["frontmost"] = nullptr; }, notAllowed("알 수 없음")},
        {"frontmost unknown to the workspace", [](Json& s) { s["frontmost"] = 999; },
         notAllowed("알 수 없음")},
        {"frontmost not on the list", [](Json& s) { s["frontmost"] = 202; }, notAllowed("Mail")},
        {"frontmost without bundle id", [](Json& s) { s["apps"][0]["bundleId"] = nullptr; },
         notAllowed("Notes")},
        {"frontmost terminated", [](Json& s) { s["apps"][0]["terminated"] = true; },
         notAllowed("Notes")},
        {"foreign frontmost without name",
         [](Json& s) {
             // Both edits are needed: the first makes the application in front a foreign one, and
             // the second removes the name that the message would carry, so the placeholder
             // appears.
             s["frontmost"] = 202;
             s["apps"][1]["name"] = nullptr;
         },
         notAllowed("알 수 없음")},
        {"not allowed is reported before the permission",
         [](Json& s) {
             s["frontmost"] = 202;
             s["permissions"]["accessibility"] = false;
         },
         notAllowed("Mail")},
        {"no accessibility", [](Json& s) { s["permissions"]["accessibility"] = false; },
         kNoPermission},
        {"the permission is reported before the focus",
         [](Json& s) {
             s["permissions"]["accessibility"] = false;
             s["apps"][0].erase("focus");
         },
         kNoPermission},
        {"no focused element", [](Json& s) { s["apps"][0].erase("focus"); }, kNoFocus},
        {"focus is not an element",
         [](Json& s) {
             // The direct focus entry is removed so that the focus is read from the root element's
             // attribute. The attribute here is a bare string, while a usable one is an object of
             // the form {"element": "field"}, as in the delayed cases below.
             s["apps"][0].erase("focus");
             s["apps"][0]["root"] = "root";
             s["elements"]["root"] = {{"AXFocusedUIElement", "field"}};
         },
         kNoFocus},
        {"focus read fails",
         [](Json& s) {
             s["apps"][0].erase("focus");
             s["apps"][0]["root"] = "root";
             s["elements"]["root"] = {{"AXFocusedUIElement", {{"fail", true}}}};
         },
         kNoFocus},
        {"focus read slower than half a second",
         [](Json& s) {
             // The delays of 600 ms here and 400 ms in the next case sit on either side of the
             // half-second limit. The value is a valid element in both, so the time taken alone
             // decides the result.
             s["apps"][0].erase("focus");
             s["apps"][0]["root"] = "root";
             s["elements"]["root"] = {
                 {"AXFocusedUIElement", {{"delayMs", 600}, {"value", {{"element", "field"}}}}}};
         },
         kNoFocus},
        {"focus read within half a second",
         [](Json& s) {
             s["apps"][0].erase("focus");
             s["apps"][0]["root"] = "root";
             s["elements"]["root"] = {
                 {"AXFocusedUIElement", {{"delayMs", 400}, {"value", {{"element", "field"}}}}}};
         },
         kNotesTarget},
        {"unresponsive application", [](Json& s) { s["apps"][0]["unresponsive"] = true; },
         kNoFocus},
        {"password field", [](Json& s) { focusOn(s, "password"); }, kSecure},
        {"secure input on over a plain field", [](Json& s) { s["secureInput"] = true; }, kSecure},
        {"focus on an element without attributes", [](Json& s) { focusOn(s, "nowhere"); },
         kNotesTarget},
    };
    for (const auto& c : cases) {
        InputFixture f(edited(c.edit));
        // Stop is pressed before the check starts. Paired with a foreign application in front, it
        // shows that Stop is looked at first.
        if (c.stop) f.desktop.pressStop();
        // The third argument marks keyboard input. The null key list stands for input that has no
        // list of keys, so nothing can exempt it from the secure-field rule.
        EXPECT_EQ(outcome([&] { return inputTarget(f.helper, kNotes, true, nullptr); }), c.expected)
            << c.what;
    }
}

// A key list can lift the secure-field refusal and nothing else. Enter with no readable focus is
// still refused, and in a plain field a combination such as cmd, shift and z passes without being
// a navigation key.
TEST(InputTarget, KeyListDecidesOnlyInASecureField) {
    using Keys = std::vector<std::string>;
    struct Case {
        const char* what;
        Edit edit;
        Keys keys;
        std::string expected;
    };
    // These edits are named because several cases share them. The first and second reach the
    // secure state by different routes, the focused element and the system-wide flag.
    auto password = [](Json& s) { focusOn(s, "password"); };
    auto secureInput = [](Json& s) { s["secureInput"] = true; };
    auto noFocus = [](Json& s) { s["apps"][0].erase("focus"); };
    const Case cases[] = {
        {"tab in a password field", password, {"tab"}, kNotesTarget},
        {"enter in a password field", password, {"enter"}, kNotesTarget},
        {"escape while secure input is on", secureInput, {"escape"}, kNotesTarget},
        {"shift tab in a password field", password, {"shift", "tab"}, kSecure},
        {"a letter in a password field", password, {"a"}, kSecure},
        {"enter needs a readable focus", noFocus, {"enter"}, kNoFocus},
        {"any keys in a plain field", nullptr, {"cmd", "shift", "z"}, kNotesTarget},
    };
    for (const auto& c : cases) {
        InputFixture f(edited(c.edit));
        EXPECT_EQ(outcome([&] { return inputTarget(f.helper, kNotes, true, &c.keys); }), c.expected)
            << c.what;
    }
}

// Each edit would refuse keyboard input. With the third argument false the same scenarios return
// Notes, so this path must not depend on the focus or on secure input.
TEST(InputTarget, NonKeyboardInputIgnoresTheFocus) {
    for (const Edit& edit : std::vector<Edit>{[](Json& s) { s["apps"][0].erase("focus"); },
                                              [](Json& s) { focusOn(s, "password"); },
                                              [](Json& s) { s["secureInput"] = true; }}) {
        InputFixture f(edited(edit));
        EXPECT_EQ(outcome([&] { return inputTarget(f.helper, kNotes, false, nullptr); }),
                  kNotesTarget);
    }
}

// Two conditions must hold: the frontmost application is allowed, and the window under the point
// belongs to it. The messages tell the failures apart, since a point over someone else's window is
// outside the allowed area while a point over no window has no target. Window edges are half-open:
// with the right edge at x = 900, 899.5 is inside and 900 is not.
TEST(PointerTarget, FrontmostAllowedAndOwningThePoint) {
    struct Case {
        const char* what;
        Edit edit;
        platform::Point point;
        std::string expected;
        bool stop = false;
    };
    auto mailInFront = [](Json& s) { s["frontmost"] = 202; };
    const Case cases[] = {
        {"over the frontmost window", nullptr, {200, 140}, kNotesTarget},
        {"where the frontmost window overlaps another", nullptr, {860, 510}, kNotesTarget},
        {"fractional point inside", nullptr, {899.5, 679.5}, kNotesTarget},
        {"over another application's window", nullptr, {1000, 600}, kOutside},
        {"over a window whose owner is unknown", nullptr, {10, 910}, kOutside},
        {"over no window", nullptr, {5, 5}, kNoTarget},
        {"right edge is outside", nullptr, {900, 140}, kNoTarget},
        // The point goes to the platform in single precision: this one rounds onto the edge.
        {"single precision", nullptr, {899.99999999, 140}, kNoTarget},
        {"over an allowed window while another is in front",
         mailInFront,
         {200, 140},
         notAllowed("Mail")},
        {"window hidden",
         [](Json& s) { s["windows"][0]["onScreen"] = false; },
         {200, 140},
         kNoTarget},
        {"stopped", nullptr, {200, 140}, kStopped, true},
        {"no accessibility",
         [](Json& s) { s["permissions"]["accessibility"] = false; },
         {200, 140},
         kNoPermission},
        {"no accessibility over nothing",
         [](Json& s) { s["permissions"]["accessibility"] = false; },
         {5, 5},
         kNoPermission},
        {"no focus needed", [](Json& s) { s["apps"][0].erase("focus"); }, {200, 140}, kNotesTarget},
        {"password field does not matter",
         [](Json& s) { focusOn(s, "password"); },
         {200, 140},
         kNotesTarget},
        {"secure input does not matter",
         [](Json& s) { s["secureInput"] = true; },
         {200, 140},
         kNotesTarget},
    };
    for (const auto& c : cases) {
        InputFixture f(edited(c.edit));
        if (c.stop) f.desktop.pressStop();
        EXPECT_EQ(outcome([&] { return pointerTarget(f.helper, c.point, kNotes); }), c.expected)
            << c.what;
    }
}

// The Stop panel shows over an allowed window here; the point check must refuse points over the
// panel from its frame alone, and only while it shows.
TEST(PointerTarget, OwnPanelIsRefusedFromItsFrame) {
    // One Notes window fills the only display, so a refusal for a point on the screen can come
    // from nothing but the panel.
    Json scenario = inputDesktop();
    scenario["displays"] = {{{"frame", {0, 0, 1920, 1080}}}};
    scenario["windows"][0]["frame"] = {0, 0, 1920, 1080};
    InputFixture f(scenario);
    // The panel is switched through a served request, so the command's own bookkeeping of the
    // frame is tested too. An answer without "ok" counts as a failure.
    auto indicator = [&f](bool on) {
        return f.serve(Json{{"id", 1}, {"op", "indicator"}, {"on", on}}).value("ok", false);
    };
    auto at = [&f](platform::Point point) {
        return outcome([&] { return pointerTarget(f.helper, point, kNotes); });
    };

    ASSERT_TRUE(indicator(true));
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(f.helper.panelFrame.has_value());
    const platform::Rect panel = *f.helper.panelFrame;
    const platform::Size size = f.helper.panel->size();
    EXPECT_EQ(panel.width, size.width);
    EXPECT_EQ(panel.height, size.height);
    const platform::Point centre{panel.x + panel.width / 2, panel.y + panel.height / 2};
    // The panel's frame is half-open like a window's: its top-left corner belongs to it, while a
    // point at maxY() is already below it and falls through to Notes.
    const struct {
        const char* what;
        platform::Point point;
        std::string expected;
    } cases[] = {
        {"centre of the panel", centre, kOutside},
        {"top-left corner of the panel", {panel.minX(), panel.minY()}, kOutside},
        {"just left of the panel", {panel.minX() - 0.5, centre.y}, kNotesTarget},
        {"just below the panel", {centre.x, panel.maxY()}, kNotesTarget},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.point), c.expected) << c.what;

    // Hiding must clear the stored frame. If an old frame stayed behind, the same centre point
    // would still be refused with nothing showing there.
    ASSERT_TRUE(indicator(false));
    EXPECT_FALSE(f.helper.panelFrame.has_value());
    EXPECT_EQ(at(centre), kNotesTarget) << "hidden panel";

    ASSERT_TRUE(indicator(true));
    EXPECT_EQ(at(centre), kOutside) << "shown again";
    // The frame is checked directly here, because after Stop pointerTarget() answers "stopped" for
    // any point and would not show whether the panel was gone.
    f.desktop.pressStop();
    EXPECT_FALSE(f.helper.panelFrame.has_value()) << "Stop hides the panel";
}

}  // namespace
}  // namespace ch
