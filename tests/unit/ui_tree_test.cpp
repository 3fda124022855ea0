// ui_tree on the simulated desktop, served in process. Delayed reads spend simulated time, so
// the time budget is reached without waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "helper_fixture.h"

namespace ch {
namespace {

using testing::HelperFixture;

// Sends ui_tree requests to the helper in process and checks the JSON answer together with the
// simulated time it took. A test describes its elements, treeScenario() puts them under two
// running apps, HelperFixture serves the request from treeRequest(), and outline() condenses the
// nodes into one line. Time serves as evidence: a delayed attribute costs time only when it is
// read, so the clock tells which reads took place. Node ids are handed out in the order in which
// the walk reaches the elements.
const Json kNotesRecord = {{"id", "com.example.notes"}, {"name", "Notes"}, {"pid", 101}};

// Notes (pid 101, root "a1") in front, Mail (pid 102, root "m1") behind it.
Json treeScenario(const Json& elements) {
    // Tests change single top-level keys of this object afterwards. The third app has already
    // ended and has no root, for the case that asks for an app no longer running.
    return {{"permissions", {{"accessibility", true}}},
            {"frontmost", 101},
            {"apps",
             {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"root", "a1"}},
              {{"pid", 102}, {"bundleId", "com.example.mail"}, {"name", "Mail"}, {"root", "m1"}},
              {{"pid", 103},
               {"bundleId", "com.example.ended"},
               {"name", "Ended"},
               {"terminated", true}}}},
            {"elements", elements}};
}

// An element titled with its own name, so outlines read as names.
// `prefix` followed by the number. Written as an append because GCC 12 at -O3 reports a false
// -Wstringop-overflow for "literal" + std::to_string(...).
std::string numbered(std::string prefix, int64_t number) {
    return prefix.append(std::to_string(number));
}

Json named(const std::string& name, const std::vector<std::string>& children = {}) {
    Json e = {{"AXRole", "AXGroup"}, {"AXTitle", name}};
    // A leaf gets no AXChildren at all, rather than an empty list.
    if (!children.empty()) e["AXChildren"] = {{"elements", children}};
    return e;
}

// Simulated time spent so far; the single-precision timeouts make it a hair off whole
// milliseconds.
double simulatedMs(HelperFixture& f) {
    // Keeps the fraction as a double; callers compare with a tolerance of 0.01 ms.
    return std::chrono::duration<double, std::milli>(f.desktop.simulatedTime()).count();
}

// "id:title(child,child)" for a node and its descendants, in result order.
std::string outline(const Json& node) {
    // at() throws if a key is absent, so each node must carry id, title and children even when
    // they are empty.
    std::string s = node.at("id").get<std::string>() + ":" + node.at("title").get<std::string>();
    const Json& children = node.at("children");
    if (!children.empty()) {
        s += "(";
        for (size_t i = 0; i < children.size(); ++i) {
            if (i) s += ",";
            s += outline(children[i]);
        }
        s += ")";
    }
    return s;
}

Json treeRequest(const Json& extra = Json::object()) {
    // Both apps are allowed by default. update() replaces whole top-level values, so an "apps" in
    // extra takes the place of this list and is not added to it.
    Json r = {{"id", 1}, {"op", "ui_tree"}, {"apps", {"com.example.notes", "com.example.mail"}}};
    // An empty {} in a case table is a null Json, not an empty object, and update() would throw on
    // it.
    if (extra.is_object()) r.update(extra);
    return r;
}

// The outline of the one root node of a successful ui_tree.
std::string walkOutline(HelperFixture& f, const Json& extra = Json::object()) {
    Json response = f.serve(treeRequest(extra));
    // Failures are returned as text, so the caller's comparison prints the whole reply next to the
    // expected outline.
    if (!response.value("ok", false)) return "error: " + response.dump();
    const Json& nodes = response["result"]["nodes"];
    if (nodes.size() != 1) return "nodes: " + nodes.dump();
    return outline(nodes[0]);
}

TEST(UiTree, ChoosesTargetThenChecksAllowListPermissionDepthAndMaxNodesInOrder) {
    const std::string depthRange = "invalid_params: depth 값이 허용 범위를 벗어났습니다.";
    const std::string maxRange = "invalid_params: maxNodes 값이 허용 범위를 벗어났습니다.";
    const std::string denied = "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요.";
    const std::string unknown = "not_allowed: 허용되지 않은 앱입니다: 알 수 없음";
    const Json noPermission = {{"permissions", {{"accessibility", false}}}};
    struct Case {
        const char* name;
        Json request;
        Json scenarioChange;
        std::string error;
    };
    // The order of the checks is shown by requests that break two rules at once: with depth 21 and
    // no permission the answer is the permission error, with depth 21 and maxNodes 0 the depth
    // error. An "app" that is a number or null counts as unknown and does not fall back to the
    // frontmost app.
    const Case cases[] = {
        {"frontmost not allowed",
         {{"apps", {"com.example.mail"}}},
         {},
         "not_allowed: 허용되지 않은 앱입니다: Notes"},
        {"no frontmost", {}, {{"frontmost", nullptr}}, unknown},
        {"app is a number", {{"app", 101}}, {}, unknown},
        {"app is null", {{"app", nullptr}}, {}, unknown},
        {"app not running", {{"app", "com.none"}, {"apps", {"com.none"}}}, {}, unknown},
        {"app ended", {{"app", "com.example.ended"}, {"apps", {"com.example.ended"}}}, {}, unknown},
        {"allow list before permission",
         {{"app", "com.example.mail"}, {"apps", {"com.x"}}},
         noPermission,
         "not_allowed: 허용되지 않은 앱입니다: Mail"},
        {"permission before depth", {{"depth", 21}}, noPermission, denied},
        {"depth 21", {{"depth", 21}}, {}, depthRange},
        {"depth -1", {{"depth", -1}}, {}, depthRange},
        {"depth fraction", {{"depth", 1.5}}, {}, depthRange},
        {"depth as text", {{"depth", "3"}}, {}, "invalid_params: depth 값이 올바르지 않습니다."},
        {"depth before maxNodes", {{"depth", 21}, {"maxNodes", 0}}, {}, depthRange},
        {"maxNodes 0", {{"maxNodes", 0}}, {}, maxRange},
        {"maxNodes 401", {{"maxNodes", 401}}, {}, maxRange},
    };
    // Every read of Notes's tree would spend simulated time: no read may happen on failure.
    Json elements = {{"a1", {{"AXRole", {{"delayMs", 100}, {"value", "AXApplication"}}}}},
                     {"m1", {{"AXRole", {{"delayMs", 100}, {"value", "AXApplication"}}}}}};
    for (const auto& c : cases) {
        Json scenario = treeScenario(elements);
        // A case without a scenario change holds null here and must skip the update.
        if (c.scenarioChange.is_object()) scenario.update(c.scenarioChange);
        // A new fixture for each case, so that its clock starts at zero.
        HelperFixture f(scenario);
        EXPECT_EQ(f.error(treeRequest(c.request)), c.error) << c.name;
        // No time spent means that neither root's delayed role was read before the request was
        // refused.
        EXPECT_NEAR(simulatedMs(f), 0, 0.01) << c.name;
    }
}

TEST(UiTree, WalksTheNamedAppOrTheFrontmostOne) {
    HelperFixture f(treeScenario({{"a1", named("notes")}, {"m1", named("mail")}}));
    // Without an "app" key the frontmost app is the target, and only that one needs to be allowed.
    Json front = f.serve(treeRequest({{"apps", {"com.example.notes"}}}));
    EXPECT_EQ(front["result"]["app"], kNotesRecord);
    EXPECT_EQ(outline(front["result"]["nodes"][0]), "1:notes");
    // From here to the end of the test this variable hides the helper function of the same name.
    Json named =
        f.serve(treeRequest({{"app", "com.example.mail"}, {"apps", {"com.example.mail"}}}));
    EXPECT_EQ(named["result"]["app"],
              (Json{{"id", "com.example.mail"}, {"name", "Mail"}, {"pid", 102}}));
    EXPECT_EQ(outline(named["result"]["nodes"][0]), "1:mail");
}

TEST(UiTree, NodesCarryEveryKeyWithItsDefault) {
    // Mixes usable values with values of the wrong type: a number as title or role, text as
    // AXEnabled, 1 as AXFocused, a size in place of a point, a list, point or element as value,
    // and numbers as children. The wrong ones must come out as if the attribute were missing.
    Json elements = {
        {"a1",
         {{"AXRole", "AXApplication"},
          {"AXTitle", "Notes"},
          {"AXChildren", {{"elements", {"w1"}}}}}},
        {"w1",
         {{"AXRole", "AXWindow"},
          {"AXTitle", 42},
          {"AXPosition", {{"point", {100, 80.5}}}},
          {"AXSize", {{"size", {800, 600}}}},
          {"AXEnabled", true},
          {"AXFocused", 1},
          {"AXChildren", {{"elements", {"text", "slider", "check", "odd", "plain", "linked"}}}}}},
        {"text",
         {{"AXRole", "AXStaticText"},
          {"AXValue", "hello"},
          {"AXPosition", {{"point", {1.5, -2}}}},
          {"AXFocused", true}}},
        {"slider", {{"AXRole", "AXSlider"}, {"AXValue", 0.5}, {"AXEnabled", "yes"}}},
        {"check", {{"AXRole", "AXCheckBox"}, {"AXValue", true}}},
        {"odd",
         {{"AXRole", 7},
          {"AXValue", {{"point", {1, 2}}}},
          {"AXPosition", {{"size", {3, 4}}}},
          {"AXSize", {{"point", {5, 6}}}}}},
        {"plain", {{"AXValue", {1, 2}}, {"AXChildren", {1, 2}}, {"AXTitle", nullptr}}},
        {"linked",
         {{"AXValue", {{"element", "text"}}},
          {"AXTitle", {{"fail", true}}},
          {"AXChildren", nullptr}}},
    };
    HelperFixture f(treeScenario(elements));
    Json response = f.serve(treeRequest());
    const Json zero = {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}};
    // Builds a node without a "value" key, since a node whose value is missing or unusable leaves
    // the key out instead of sending null.
    auto leaf = [&](const char* id, const char* role, Json frame, bool enabled, bool focused) {
        return Json{{"id", id},
                    {"role", role},
                    {"title", ""},
                    {"frame", frame},
                    {"enabled", enabled},
                    {"focused", focused},
                    {"children", Json::array()}};
    };
    // Position and size are read separately: this element has no size, so w and h are 0 while its
    // position is kept.
    Json text = leaf("3", "AXStaticText", {{"x", 1.5}, {"y", -2}, {"w", 0}, {"h", 0}}, false, true);
    text["value"] = "hello";
    Json slider = leaf("4", "AXSlider", zero, false, false);
    slider["value"] = 0.5;
    Json check = leaf("5", "AXCheckBox", zero, false, false);
    check["value"] = true;
    Json window =
        leaf("2", "AXWindow", {{"x", 100}, {"y", 80.5}, {"w", 800}, {"h", 600}}, true, false);
    window["children"] = {text,
                          slider,
                          check,
                          leaf("6", "", zero, false, false),
                          leaf("7", "", zero, false, false),
                          leaf("8", "", zero, false, false)};
    Json root = leaf("1", "AXApplication", zero, false, false);
    root["title"] = "Notes";
    root["children"] = {window};
    // Compares the whole result, so a surplus key fails the test just as a missing one does.
    EXPECT_EQ(response["result"], (Json{{"app", kNotesRecord}, {"nodes", {root}}}));
    // Ids are strings on the wire; a boolean value stays a boolean, a number a number.
    auto line = serializeLine(response);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("id":"1")"), std::string::npos);
    // The text search also needs id, role, title and value to stand side by side in this order.
    EXPECT_NE(line->find(R"("id":"5","role":"AXCheckBox","title":"","value":true)"),
              std::string::npos);
    EXPECT_NE(line->find(R"("title":"","value":0.5)"), std::string::npos);
}

TEST(UiTree, CyclesAndSharedChildrenAreListedOnceAtTheirFirstPlace) {
    Json elements = {
        {"a1", named("a1", {"w1", "w2"})},
        {"w1", named("w1", {"c", "a1"})},  // back to the root
        {"w2", named("w2", {"c", "d"})},   // c is shared with w1
        {"c", named("c", {"w1", "c"})},    // back to its parent, and to itself
        {"d", named("d")},
    };
    HelperFixture f(treeScenario(elements));
    // w1 takes c first, so w2 lists only d. The links back to a1, w1 and c itself add nothing, and
    // skipped links use up no id: d is 5.
    EXPECT_EQ(walkOutline(f), "1:a1(2:w1(3:c),4:w2(5:d))");
    // With the largest budgets the outline stays the same, so it is the check for elements already
    // listed that ends the cycles, not a limit.
    EXPECT_EQ(walkOutline(f, {{"depth", 20}, {"maxNodes", 400}}), "1:a1(2:w1(3:c),4:w2(5:d))");
}

TEST(UiTree, DepthAndNodeBudgetsCutThePreOrderWalk) {
    Json elements = {{"a1", named("a1", {"w1", "w2"})}, {"w1", named("w1", {"x1"})},
                     {"x1", named("x1", {"y1"})},       {"y1", named("y1")},
                     {"w2", named("w2", {"x2"})},       {"x2", named("x2")}};
    struct Case {
        Json request;
        std::string outline;
    };
    // The node budget is spent depth first: with maxNodes 3 the walk takes a1, w1 and x1 and never
    // gets to w2. Ids depend on the limits too, as w2 is 3 at depth 1 but 4 at depth 2.
    const Case cases[] = {
        {{{"depth", 0}}, "1:a1"},
        {{{"depth", 1}}, "1:a1(2:w1,3:w2)"},
        {{{"depth", 2}}, "1:a1(2:w1(3:x1),4:w2(5:x2))"},
        {{{"maxNodes", 1}}, "1:a1"},
        {{{"maxNodes", 3}}, "1:a1(2:w1(3:x1))"},
        {{{"maxNodes", 5}}, "1:a1(2:w1(3:x1(4:y1)),5:w2)"},
        {{}, "1:a1(2:w1(3:x1(4:y1)),5:w2(6:x2))"},
    };
    for (const auto& c : cases) {
        HelperFixture f(treeScenario(elements));
        EXPECT_EQ(walkOutline(f, c.request), c.outline) << c.request.dump();
    }
}

TEST(UiTree, ChildrenAreReadAtTheNodeLimitButNotAtTheDepthLimit) {
    Json elements = {{"a1",
                      {{"AXTitle", "a1"},
                       {"AXChildren", {{"delayMs", 100}, {"value", {{"elements", {"w1"}}}}}}}},
                     {"w1", named("w1")}};
    // Each request has its own fixture because the simulated clock adds up over requests.
    HelperFixture atDepth(treeScenario(elements));
    EXPECT_EQ(walkOutline(atDepth, {{"depth", 0}}), "1:a1");
    // At depth 0 no child could be listed, so the delayed AXChildren is not read and no time
    // passes.
    EXPECT_NEAR(simulatedMs(atDepth), 0, 0.01);
    HelperFixture atCount(treeScenario(elements));
    EXPECT_EQ(walkOutline(atCount, {{"maxNodes", 1}}), "1:a1");
    // With maxNodes 1 there is no room for a child either, yet the list is still read, which costs
    // its 100 ms.
    EXPECT_NEAR(simulatedMs(atCount), 100, 0.01);
}

TEST(UiTree, DefaultsStopAtSixLevelsAndFourHundredNodes) {
    Json deep = {{"a1", named("a1", {"l1"})}};
    for (int i = 1; i < 10; ++i) {
        // Each element names the next one. l9 names l10, which is not described, but the walk ends
        // long before that.
        deep[numbered("l", i)] = named(numbered("l", i), {numbered("l", i + 1)});
    }
    HelperFixture chain(treeScenario(deep));
    // The root is at depth 0, so a default depth of six ends at l6, the seventh node.
    EXPECT_EQ(walkOutline(chain), "1:a1(2:l1(3:l2(4:l3(5:l4(6:l5(7:l6))))))");

    std::vector<std::string> names;
    Json wide = Json::object();
    for (int i = 0; i < 450; ++i) {
        names.push_back(numbered("c", i));
        wide[names.back()] = named(names.back());
    }
    // Added last, because the root has to name all 450 children collected in the loop.
    wide["a1"] = named("a1", names);
    HelperFixture broad(treeScenario(wide));
    Json response = broad.serve(treeRequest());
    const Json& children = response["result"]["nodes"][0]["children"];
    // The root takes one of the 400 nodes and leaves 399. Names start at c0, so the last child is
    // c398, with id 400.
    ASSERT_EQ(children.size(), 399u);
    EXPECT_EQ(children.back()["id"], "400");
    EXPECT_EQ(children.back()["title"], "c398");
}

TEST(UiTree, SecureFieldKeepsRoleFrameAndFlagsOnly) {
    Json elements = {
        {"a1", named("a1", {"pw", "after"})},
        // Reading the title, value or children of the field would spend simulated time.
        {"pw",
         {{"AXRole", "AXTextField"},
          {"AXSubrole", "AXSecureTextField"},
          {"AXTitle", {{"delayMs", 1000}, {"value", "Password"}}},
          {"AXValue", {{"delayMs", 1000}, {"value", "hunter2"}}},
          {"AXChildren", {{"delayMs", 1000}, {"value", {{"elements", {"inner"}}}}}},
          {"AXPosition", {{"point", {10, 20}}}},
          {"AXSize", {{"size", {200, 24}}}},
          {"AXEnabled", true},
          {"AXFocused", true}}},
        {"inner", named("inner")},
        {"after", named("after")},
    };
    HelperFixture f(treeScenario(elements));
    Json response = f.serve(treeRequest());
    const Json& children = response["result"]["nodes"][0]["children"];
    // ASSERT, because the lines below index both children.
    ASSERT_EQ(children.size(), 2u) << response.dump();
    // The subrole alone marks the field as secure; its role is that of an ordinary text field. The
    // whole node is compared, so a "value" key would fail here even if it were empty.
    EXPECT_EQ(children[0], (Json{{"id", "2"},
                                 {"role", "AXTextField"},
                                 {"title", ""},
                                 {"frame", {{"x", 10}, {"y", 20}, {"w", 200}, {"h", 24}}},
                                 {"enabled", true},
                                 {"focused", true},
                                 {"children", Json::array()}}));
    // Id 3 directly after the field shows that its child "inner" was not visited or numbered.
    EXPECT_EQ(children[1]["id"], "3");
    // Title, value and children each carry a delay of 1000 ms. A clock at zero proves that they
    // were not even read, not merely left out of the answer.
    EXPECT_NEAR(simulatedMs(f), 0, 0.01);
}

TEST(UiTree, SecureInputWithholdsEverythingBelowTheApplication) {
    Json elements = {{"a1",
                      {{"AXRole", "AXApplication"},
                       {"AXTitle", "Notes"},
                       {"AXValue", "v"},
                       {"AXChildren", {{"elements", {"w1"}}}}}},
                     {"w1", named("w1")}};
    Json scenario = treeScenario(elements);
    // Sets the desktop-wide state, not a property of an element; nothing in this tree is a secure
    // field.
    scenario["secureInput"] = true;
    HelperFixture f(scenario);
    Json node = f.serve(treeRequest())["result"]["nodes"][0];
    EXPECT_EQ(node["role"], "AXApplication");
    // The root loses its own title and value as well, and its child is not listed. Only the role
    // comes through.
    EXPECT_EQ(node["title"], "");
    EXPECT_FALSE(node.contains("value"));
    EXPECT_EQ(node["children"], Json::array());
}

TEST(UiTree, UnresponsiveAppGivesOneEmptyNodeWithinItsTimeouts) {
    Json scenario = treeScenario({{"a1", named("a1", {"w1"})}, {"w1", named("w1")}});
    // Index 0 is Notes, the frontmost app and so the target of the request.
    scenario["apps"][0]["unresponsive"] = true;
    HelperFixture f(scenario);
    Json response = f.serve(treeRequest());
    // An app that does not answer is still a success: the node has its usual keys with their
    // defaults and no "value".
    EXPECT_EQ(response["result"], (Json{{"app", kNotesRecord},
                                        {"nodes",
                                         {{{"id", "1"},
                                           {"role", ""},
                                           {"title", ""},
                                           {"frame", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}},
                                           {"enabled", false},
                                           {"focused", false},
                                           {"children", Json::array()}}}}}));
    // Ten reads (two of the secure check, eight of the node), each cut off after 0.2 s.
    EXPECT_NEAR(simulatedMs(f), 2000, 0.01);
}

TEST(UiTree, MessagingTimeoutBoundsOnlyTheApplicationElement) {
    Json elements = {
        {"a1",
         {{"AXTitle", {{"delayMs", 300}, {"value", "slow root"}}},
          {"AXChildren", {{"elements", {"w1"}}}}}},
        {"w1", {{"AXTitle", {{"delayMs", 300}, {"value", "slow child"}}}}},
    };
    HelperFixture f(treeScenario(elements));
    // The root's title needs 300 ms, more than the 200 ms allowed, and comes back empty. The
    // child's title needs just as long but has no such limit and arrives.
    EXPECT_EQ(walkOutline(f), "1:(2:slow child)");
    // 200 ms for the read that was cut off plus 300 ms for the child's full read.
    EXPECT_NEAR(simulatedMs(f), 500, 0.01);
}

TEST(UiTree, DeadlineReachedHalfWayKeepsWhatWasMade) {
    // Each child's title costs one simulated second; the walk has eight.
    Json elements = {{"a1", named("a1")}};
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) {
        const std::string name = numbered("c", i);
        const std::string child = numbered("g", i);
        names.push_back(name);
        // Only the title costs time. The grandchild behind each child is free, so it shows whether
        // the walk still went down after that title.
        elements[name] = {{"AXTitle", {{"delayMs", 1000}, {"value", name}}},
                          {"AXChildren", {{"elements", {child}}}}};
        elements[child] = named(child);
    }
    // Set after the loop, once the list of names is complete.
    elements["a1"]["AXChildren"] = {{"elements", names}};
    // Only c8 has a value. It shows that an element already begun when time runs out still gets
    // the rest of its reads.
    elements["c8"]["AXValue"] = "finished";
    HelperFixture f(treeScenario(elements));
    Json response = f.serve(treeRequest());
    // Running out of time is not an error: the part that was built is returned as an ordinary
    // result.
    ASSERT_TRUE(response.value("ok", false)) << response.dump();
    const Json& root = response["result"]["nodes"][0];
    // c1 to c7 each start before the deadline and finish with their child; c8 starts at 7 s,
    // crosses the deadline in its title read, still completes its own reads, but no child
    // of it and no later sibling is started.
    EXPECT_EQ(outline(root),
              "1:a1(2:c1(3:g1),4:c2(5:g2),6:c3(7:g3),8:c4(9:g4),10:c5(11:g5),12:c6(13:g6),"
              "14:c7(15:g7),16:c8)");
    // Index 7 is c8, the last child that was started.
    EXPECT_EQ(root["children"][7]["value"], "finished");
    // Eight titles at one second each; c9 to c12 were never read, or their titles would have added
    // to this.
    EXPECT_NEAR(simulatedMs(f), 8000, 0.01);
}

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(UiTree, TitlesAndValuesAreCutInUserPerceivedCharacters) {
    // Each of these units is one character to a reader but several code points: two for the skin
    // tone, the flag and the accent, five for the family. Counting bytes or code points would cut
    // too early, perhaps in the middle of a unit.
    const std::string skinTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // 👍🏽
    // A flag is a pair of regional indicators. In a long run of them only counting in pairs from
    // the start shows where one flag ends, so the cut must keep the pairs whole.
    const std::string flag = "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";      // 🇰🇷
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👨‍👩‍👧
    const std::string accent = "e\xCC\x81";                                          // é
    struct Case {
        const char* name;
        std::string unit;
    };
    const Case cases[] = {{"ASCII", "x"},
                          {"skin tone", skinTone},
                          {"flag", flag},
                          {"ZWJ family", family},
                          {"combining accent", accent}};
    for (const auto& c : cases) {
        // The root exceeds both limits and must be cut to 2000 and 4000 units. The child sits
        // exactly on them and must come back unchanged.
        Json elements = {
            {"a1",
             {{"AXTitle", repeat(c.unit, 2500)},
              {"AXValue", repeat(c.unit, 5000)},
              {"AXChildren", {{"elements", {"w1"}}}}}},
            {"w1", {{"AXTitle", repeat(c.unit, 2000)}, {"AXValue", repeat(c.unit, 4000)}}}};
        HelperFixture f(treeScenario(elements));
        Json root = f.serve(treeRequest())["result"]["nodes"][0];
        EXPECT_EQ(root["title"], repeat(c.unit, 2000)) << c.name;
        EXPECT_EQ(root["value"], repeat(c.unit, 4000)) << c.name;
        EXPECT_EQ(root["children"][0]["title"], repeat(c.unit, 2000)) << c.name;
        EXPECT_EQ(root["children"][0]["value"], repeat(c.unit, 4000)) << c.name;
    }
}

// A number JSON cannot write would lose the whole response line; such a value is left out
// and such a coordinate pair reads as zero.
TEST(UiTree, NonFiniteNumbersDoNotCostTheResponse) {
    HelperFixture f(treeScenario({{"a1", named("a1")}}));
    // JSON text has no way to write NaN or infinity, so the values are placed directly in the
    // loaded scenario.
    auto& attrs = f.desktop.scenario().elements["a1"];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    attrs["AXValue"].value = nan;
    // Only x is unusable. The frame below still expects y to be 0 and not 5, since a pair is kept
    // or dropped as a whole.
    attrs["AXPosition"].value = platform::Point{nan, 5};
    attrs["AXSize"].value = platform::Size{std::numeric_limits<double>::infinity(), 5};
    Json response = f.serve(treeRequest());
    ASSERT_TRUE(response.value("ok", false)) << response.dump();
    const Json& root = response["result"]["nodes"][0];
    // The key is left out entirely, as for a value of an unusable type.
    EXPECT_FALSE(root.contains("value"));
    EXPECT_EQ(root["frame"], (Json{{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}));
}

}  // namespace
}  // namespace ch
