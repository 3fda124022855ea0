// apps, focused and activate on the simulated desktop, served in process.

#include <gtest/gtest.h>

#include "helper_fixture.h"

namespace ch {
namespace {

using testing::HelperFixture;

// Expected when the requested identifier matches no running application, so there is no name to
// put after the colon. A running application that is only absent from the allow list is refused
// with its own name instead, as in the "not allowed" case, which ends in "A".
constexpr const char* kUnknownApp = "not_allowed: 허용되지 않은 앱입니다: 알 수 없음";

// Of the six applications, pid 11 drops out because it has no identifier, and 12 and 13 because of
// their policy values 1 and 2. The rest keep the scenario's order, 10, 14, 9, which is neither pid
// nor name order. The null name of pid 14 comes back as an empty string, and that entry is the
// active one because "frontmost" is 14.
TEST(Apps, ListsOrdinaryAppsWithIdentifiersInWorkspaceOrder) {
    Json scenario = {
        {"frontmost", 14},
        {"apps",
         {{{"pid", 10}, {"bundleId", "com.example.a"}, {"name", "A"}},
          {{"pid", 11}, {"name", "No identifier"}},
          {{"pid", 12}, {"bundleId", "com.example.helper"}, {"name", "Accessory"}, {"policy", 1}},
          {{"pid", 13}, {"bundleId", "com.example.daemon"}, {"name", "Background"}, {"policy", 2}},
          {{"pid", 14}, {"bundleId", "com.example.c"}, {"name", nullptr}},
          {{"pid", 9}, {"bundleId", "com.example.b"}, {"name", "B"}}}}};
    HelperFixture f(scenario);
    // The request's allow list plays no part.
    Json response = f.serve(Json{{"id", 1}, {"op", "apps"}, {"apps", {"com.example.b"}}});
    // Both sides are parsed values, so the order of keys inside an object does not matter, but the
    // order of the array elements does.
    EXPECT_EQ(response["result"], Json::parse(R"([
        {"active":false,"id":"com.example.a","name":"A","pid":10},
        {"active":true,"id":"com.example.c","name":"","pid":14},
        {"active":false,"id":"com.example.b","name":"B","pid":9}])"));
}

// The one application has policy 1 and is filtered out. The comparison is on the serialized text,
// so a null or absent result would not pass for an empty array.
TEST(Apps, EmptyDesktopGivesAnEmptyArray) {
    HelperFixture f(Json{{"apps", {{{"pid", 3}, {"policy", 1}, {"bundleId", "x"}}}}});
    EXPECT_EQ(f.serve(Json{{"id", 1}, {"op", "apps"}}).dump(), R"({"id":1,"ok":true,"result":[]})");
}

// A desktop with one application in front and `root` as its application element.
Json focusScenario(const Json& root, const Json& extra = Json::object()) {
    // The application's "root" names element a1, which the caller fills in. The entries "field",
    // "password" and "slow" exist for its AXFocusedUIElement to point to.
    Json s = {
        {"permissions", {{"accessibility", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"root", "a1"}}}},
        {"elements",
         {{"a1", root},
          {"field", {{"AXRole", "AXTextField"}}},
          {"password", {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}}},
          {"slow", {{"AXRole", {{"delayMs", 2000}, {"value", "AXTextArea"}}}}}}}};
    // update() replaces whole top-level keys and does not merge below them: an extra "permissions"
    // swaps the complete object, and an extra "apps" would drop the Notes entry.
    s.update(extra);
    return s;
}

// An empty role can come with either secure value. If the focused element cannot be obtained, the
// answer is an empty role with secure true; if it is obtained but yields no role, as with
// "nothing", secure is false.
TEST(Focused, ReportsRoleAndSecureStateOfTheFocusedElement) {
    const Json unknown = {{"role", ""}, {"secure", true}};
    struct Case {
        const char* name;
        Json scenario;
        Json element;
    };
    const Case cases[] = {
        {"text field",
         focusScenario({{"AXFocusedUIElement", {{"element", "field"}}}}),
         {{"role", "AXTextField"}, {"secure", false}}},
        {"password subrole",
         focusScenario({{"AXFocusedUIElement", {{"element", "password"}}}}),
         {{"role", "AXTextField"}, {"secure", true}}},
        {"secure input on",
         focusScenario({{"AXFocusedUIElement", {{"element", "field"}}}}, {{"secureInput", true}}),
         {{"role", "AXTextField"}, {"secure", true}}},
        {"no permission",
         focusScenario({{"AXFocusedUIElement", {{"element", "field"}}}},
                       {{"permissions", {{"accessibility", false}}}}),
         unknown},
        {"no focused element", focusScenario(Json::object()), unknown},
        {"focus is not an element", focusScenario({{"AXFocusedUIElement", "field"}}), unknown},
        {"focus read fails", focusScenario({{"AXFocusedUIElement", {{"fail", true}}}}), unknown},
        {"focus is null", focusScenario({{"AXFocusedUIElement", nullptr}}), unknown},
        // The messaging timeout of 0.5 s bounds the request to the application element...
        {"focus answers within the timeout",
         focusScenario(
             {{"AXFocusedUIElement", {{"delayMs", 450}, {"value", {{"element", "field"}}}}}}),
         {{"role", "AXTextField"}, {"secure", false}}},
        {"focus answers after the timeout",
         focusScenario(
             {{"AXFocusedUIElement", {{"delayMs", 550}, {"value", {{"element", "field"}}}}}}),
         unknown},
        // ...but not the reads on the focused element itself.
        {"slow focused element",
         focusScenario({{"AXFocusedUIElement", {{"element", "slow"}}}}),
         {{"role", "AXTextArea"}, {"secure", false}}},
        {"focused element without role",
         focusScenario({{"AXFocusedUIElement", {{"element", "nothing"}}}}),
         {{"role", ""}, {"secure", false}}},
    };
    for (const auto& c : cases) {
        // Each case gets a new desktop, so simulated delays and permissions do not carry over to
        // the next.
        HelperFixture f(c.scenario);
        Json response = f.serve(Json{{"id", 1}, {"op", "focused"}});
        // The app part is the same in all cases, even without permission: only the element part
        // depends on accessibility.
        EXPECT_EQ(response["result"],
                  (Json{{"app", {{"id", "com.example.notes"}, {"name", "Notes"}, {"pid", 101}}},
                        {"element", c.element}}))
            << c.name << ": " << response.dump();
    }
}

TEST(Focused, UnresponsiveAppCostsOneHalfSecondTimeout) {
    Json scenario = focusScenario({{"AXFocusedUIElement", {{"element", "field"}}}});
    scenario["apps"][0]["unresponsive"] = true;
    HelperFixture f(scenario);
    Json response = f.serve(Json{{"id", 1}, {"op", "focused"}});
    EXPECT_EQ(response["result"]["element"], (Json{{"role", ""}, {"secure", true}}));
    // The clock is simulated, so the total can be compared exactly. A second read that also ran
    // into the timeout would make it 1000 ms.
    EXPECT_EQ(f.desktop.simulatedTime(), std::chrono::milliseconds(500));
}

TEST(Focused, FocusShorthandAndAppWithoutRoot) {
    Json scenario = focusScenario(Json::object());
    // With root a1 erased, the password element can be reached only through the application's
    // "focus" key.
    scenario["apps"][0].erase("root");
    scenario["apps"][0]["focus"] = "password";
    HelperFixture f(scenario);
    EXPECT_EQ(f.serve(Json{{"id", 1}, {"op", "focused"}})["result"]["element"],
              (Json{{"role", "AXTextField"}, {"secure", true}}));
}

TEST(Focused, FailsWithoutFrontmostApplication) {
    // The first scenario names no frontmost application, the second names pid 77, which none of
    // the listed ones has. Both must end in the same error.
    const Json scenarios[] = {
        Json{{"apps", {{{"pid", 1}, {"bundleId", "com.example.a"}}}}},
        Json{{"frontmost", 77}, {"apps", {{{"pid", 1}, {"bundleId", "com.example.a"}}}}},
    };
    for (const auto& s : scenarios) {
        HelperFixture f(s);
        EXPECT_EQ(f.error(Json{{"id", 1}, {"op", "focused"}}),
                  "focus_unavailable: 활성 앱이 없습니다.")
            << s.dump();
    }
}

// The checks run in this order: the app value, the allow list, the permission, then the workspace.
// The case "allow list before permission" breaks both of those rules and must report the list.
TEST(Activate, ChecksInOrderThenAsksTheWorkspace) {
    const Json base = {{"permissions", {{"accessibility", true}}},
                       {"frontmost", 99},
                       {"apps",
                        {{{"pid", 99}, {"bundleId", "com.example.front"}, {"name", "Front"}},
                         {{"pid", 10}, {"bundleId", "com.example.a"}, {"name", "A"}},
                         {{"pid", 11},
                          {"bundleId", "com.example.refuses"},
                          {"name", "Refuses"},
                          {"activates", false}},
                         {{"pid", 12},
                          {"bundleId", "com.example.ended"},
                          {"name", "Ended"},
                          {"terminated", true}}}}};
    const Json noPermission = {{"permissions", {{"accessibility", false}}}};
    struct Case {
        const char* name;
        Json request;
        Json scenarioChange;
        std::string error;
        int frontmostAfter;
    };
    // The entry "com.none" belongs to no application. It is listed so that the "not running
    // although allowed" case cannot be refused merely for being off the list.
    const Json all = {"com.example.a", "com.example.refuses", "com.example.ended", "com.none"};
    const Case cases[] = {
        {"accepted", {{"app", "com.example.a"}, {"apps", all}}, {}, "", 10},
        {"missing app", {{"apps", all}}, {}, "invalid_params: app 값이 필요합니다.", 99},
        {"app is a number",
         {{"app", 10}, {"apps", all}},
         {},
         "invalid_params: app 값이 필요합니다.",
         99},
        {"app is null",
         {{"app", nullptr}, {"apps", all}},
         {},
         "invalid_params: app 값이 필요합니다.",
         99},
        {"not running although allowed", {{"app", "com.none"}, {"apps", all}}, {}, kUnknownApp, 99},
        {"ended", {{"app", "com.example.ended"}, {"apps", all}}, {}, kUnknownApp, 99},
        {"not allowed",
         {{"app", "com.example.a"}, {"apps", {"com.example.refuses"}}},
         {},
         "not_allowed: 허용되지 않은 앱입니다: A",
         99},
        {"differs in case",
         {{"app", "com.example.A"}, {"apps", {"com.example.A"}}},
         {},
         kUnknownApp,
         99},
        {"allow list before permission",
         {{"app", "com.example.a"}, {"apps", {"com.x"}}},
         noPermission,
         "not_allowed: 허용되지 않은 앱입니다: A",
         99},
        {"no permission",
         {{"app", "com.example.a"}, {"apps", all}},
         noPermission,
         "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요.",
         99},
        {"refused by the system",
         {{"app", "com.example.refuses"}, {"apps", all}},
         {},
         "activate_failed: 앱을 활성화할 수 없습니다.",
         99},
    };
    for (const auto& c : cases) {
        Json scenario = base;
        // The {} in a case makes a null value, not an empty object, and update() throws when given
        // a null.
        if (c.scenarioChange.is_object()) scenario.update(c.scenarioChange);
        HelperFixture f(scenario);
        Json request = c.request;
        request["id"] = 1;
        request["op"] = "activate";
        Json response = f.serve(request);
        // A successful response has no "error" key, so the default "" matches the empty text of
        // the accepted case.
        EXPECT_EQ(response.value("error", ""), c.error) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(response["result"], (Json{{"ok", true}})) << c.name;
        }
        // Only the accepted case moves the front application, to pid 10. After a refusal pid 99
        // must still be in front, which shows that a failed check has no side effect.
        EXPECT_EQ(f.desktop.scenario().frontmost, c.frontmostAfter) << c.name;
    }
}

}  // namespace
}  // namespace ch
