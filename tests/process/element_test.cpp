// Element actions, kept trees and the wait for a settled screen as a controller sees them on
// the simulated desktop: every text and gate in its order, and the effect log's element lines.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "helper_process.h"

namespace ch::testing {
namespace {

const std::string kStopLine = R"({"event":"stop"})";
const std::string kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
const std::string kArea = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";
const std::string kSecure = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";
const std::string kNotFound =
    "target_unavailable: 요소를 찾을 수 없습니다. ui_tree를 다시 읽으세요.";
const std::string kUnsupported = "input_failed: 요소가 이 동작을 지원하지 않습니다.";
const std::string kNoTree = "invalid_params: tree 값이 필요합니다.";
const std::string kNoElement = "invalid_params: element 값이 필요합니다.";
const std::string kBadAction = "invalid_params: 요소 동작이 올바르지 않습니다.";
const std::string kBadValue = "invalid_params: 입력 문자열이 없거나 너무 깁니다.";
const std::string kMailNotAllowed = "not_allowed: 허용되지 않은 앱입니다: Mail";
const std::string kNoAccessibility = "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요.";

// Notes (101) in front: a window with a button, a text field, a password field, a label and
// a button that a change removes. Mail (202) has one button.
Json desktop() {
    return Json{
        {"permissions", {{"accessibility", true}, {"screen", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"root", "a1"}},
          {{"pid", 202}, {"bundleId", "com.example.mail"}, {"name", "Mail"}, {"root", "m1"}}}},
        {"displays", {{{"frame", {0, 0, 1920, 1080}}, {"visibleFrame", {0, 25, 1920, 1055}}}}},
        {"windows",
         {{{"pid", 101}, {"frame", {100, 80, 800, 600}}},
          {{"pid", 202}, {"frame", {1000, 80, 400, 300}}}}},
        {"elements",
         {{"a1", {{"AXRole", "AXApplication"}, {"AXChildren", {{"elements", {"w1"}}}}}},
          {"w1",
           {{"AXRole", "AXWindow"},
            {"AXChildren", {{"elements", {"button", "field", "password", "label", "ghost"}}}}}},
          {"button",
           {{"AXRole", "AXButton"},
            {"AXTitle", "Save"},
            {"actions", {"AXPress", "AXShowMenu", "AXScrollToVisible"}}}},
          {"field",
           {{"AXRole", "AXTextField"},
            {"AXValue", "old"},
            {"AXFocused", false},
            {"settable", {"AXValue", "AXFocused"}}}},
          {"password",
           {{"AXRole", "AXTextField"},
            {"AXSubrole", "AXSecureTextField"},
            {"AXValue", "hunter2"},
            {"settable", {"AXValue", "AXFocused"}}}},
          {"label", {{"AXRole", "AXStaticText"}, {"AXValue", "Hello"}}},
          {"ghost", {{"AXRole", "AXButton"}, {"actions", {"AXPress"}}}},
          {"m1", {{"AXRole", "AXApplication"}, {"AXChildren", {{"elements", {"mbutton"}}}}}},
          {"mbutton", {{"AXRole", "AXButton"}, {"actions", {"AXPress"}}}}}},
    };
}

// Node ids of Notes' tree in walk order.
constexpr const char* kButton = "3";
constexpr const char* kField = "4";
constexpr const char* kPassword = "5";
constexpr const char* kLabel = "6";
constexpr const char* kGhost = "7";

Json request(int id, const std::string& op, Json params = Json::object()) {
    params["id"] = id;
    params["op"] = op;
    if (!params.contains("apps")) params["apps"] = {"com.example.notes"};
    return params;
}

Json act(int id, const std::string& tree, const std::string& element, const std::string& action,
         Json extra = Json::object()) {
    extra["tree"] = tree;
    extra["element"] = element;
    extra["action"] = action;
    return request(id, "element", std::move(extra));
}

std::string keep(HelperProcess& helper, int id, Json apps = {"com.example.notes"}) {
    Json answer = helper.request(request(id, "ui_tree", {{"keep", true}, {"apps", apps}}));
    EXPECT_TRUE(answer["result"]["tree"].is_string()) << answer.dump();
    return answer["result"]["tree"].is_string() ? answer["result"]["tree"].get<std::string>()
                                                : std::string();
}

std::vector<Json> elementLines(const HelperProcess& helper) {
    auto entries = helper.logEntries("element");
    for (auto& e : entries) e.erase("t");
    return entries;
}

TEST(ElementProcess, KeepAddsOnlyTheToken) {
    HelperProcess helper(desktop());
    Json plain = helper.request(request(1, "ui_tree"));
    Json kept = helper.request(request(2, "ui_tree", {{"keep", true}}));
    Json notKept = helper.request(request(3, "ui_tree", {{"keep", false}}));
    ASSERT_TRUE(kept["result"]["tree"].is_string()) << kept.dump();
    EXPECT_FALSE(plain["result"].contains("tree"));
    EXPECT_FALSE(notKept["result"].contains("tree"));
    kept["result"].erase("tree");
    EXPECT_EQ(kept["result"], plain["result"]);
    Json again = helper.request(request(4, "ui_tree", {{"keep", true}}));
    EXPECT_NE(again["result"]["tree"], kept["result"]["tree"])
        << "every kept tree has its own token";
}

// Each case is answered with its text and posts nothing: the parameters are read in order and
// each gate is passed before the next is looked at.
TEST(ElementProcess, ParameterAndTreeTextsInOrder) {
    HelperProcess helper(desktop());
    const std::string tree = keep(helper, 1);
    const std::string longValue(10001, 'a');
    std::string astral;  // 5001 characters outside the basic plane: 10002 UTF-16 units
    for (int i = 0; i < 5001; ++i) astral += "\xF0\x9F\x98\x80";
    struct Case {
        Json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"element", kButton}, {"action", "press"}}, kNoTree},
        {{{"tree", 7}, {"element", kButton}, {"action", "press"}}, kNoTree},
        // Parameters come before the tree is looked up: a stale token with a bad element.
        {{{"tree", "nope"}, {"action", "press"}}, kNoElement},
        {{{"tree", tree}, {"element", 3}, {"action", "press"}}, kNoElement},
        {{{"tree", tree}, {"element", kButton}}, kBadAction},
        {{{"tree", tree}, {"element", kButton}, {"action", "click"}}, kBadAction},
        {{{"tree", tree}, {"element", kButton}, {"action", "Press"}}, kBadAction},
        {{{"tree", "nope"}, {"element", kField}, {"action", "set_value"}}, kBadValue},
        {{{"tree", "nope"}, {"element", kField}, {"action", "set_value"}, {"value", 5}}, kBadValue},
        {{{"tree", "nope"}, {"element", kField}, {"action", "set_value"}, {"value", longValue}},
         kBadValue},
        {{{"tree", "nope"}, {"element", kField}, {"action", "set_value"}, {"value", astral}},
         kBadValue},
        {{{"tree", "nope"}, {"element", kButton}, {"action", "press"}}, kNotFound},
        {{{"tree", tree}, {"element", "99"}, {"action", "press"}}, kNotFound},
        {{{"tree", tree}, {"element", "0"}, {"action", "press"}}, kNotFound},
        {{{"tree", tree}, {"element", "03"}, {"action", "press"}}, kNotFound},
        {{{"tree", tree}, {"element", ""}, {"action", "press"}}, kNotFound},
        {{{"tree", tree}, {"element", kPassword}, {"action", "focus"}}, kSecure},
        {{{"tree", tree}, {"element", kPassword}, {"action", "set_value"}, {"value", "x"}},
         kSecure},
        // A press is no input of text: the password field simply offers none.
        {{{"tree", tree}, {"element", kPassword}, {"action", "press"}}, kUnsupported},
        {{{"tree", tree}, {"element", kLabel}, {"action", "press"}}, kUnsupported},
        {{{"tree", tree}, {"element", kLabel}, {"action", "set_value"}, {"value", "x"}},
         kUnsupported},
        {{{"tree", tree}, {"element", kField}, {"action", "show_menu"}}, kUnsupported},
        {{{"tree", tree}, {"element", kField}, {"action", "press"}}, kUnsupported},
    };
    int id = 10;
    for (const auto& c : cases) {
        Json params = c.params;
        params["op"] = "element";
        params["id"] = ++id;
        params["apps"] = {"com.example.notes"};
        EXPECT_EQ(helper.request(params), errorResponse(id, c.error))
            << params.dump().substr(0, 200);
    }
    // The longest value that is allowed is taken.
    std::string longest;
    for (int i = 0; i < 5000; ++i) longest += "\xF0\x9F\x98\x80";
    EXPECT_EQ(helper.request(act(100, tree, kField, "set_value", {{"value", longest}})),
              okResponse(100));
    auto lines = elementLines(helper);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Json{{"kind", "element"},
                              {"pid", 101},
                              {"element", "field"},
                              {"set", "AXValue"},
                              {"value", longest}}));
}

TEST(ElementProcess, GatesBeforeTheParameters) {
    Json scenario = desktop();
    scenario["changes"] = {
        {{"frontmost", 202}}, {{"frontmost", 101}}, {{"permissions", {{"accessibility", false}}}}};
    HelperProcess helper(scenario);
    const std::string tree = keep(helper, 1);
    // The allow list comes first of all.
    Json noApps = act(2, tree, kButton, "press");
    noApps.erase("apps");
    EXPECT_EQ(helper.request(noApps), errorResponse(2, "not_allowed: 허용된 앱이 없습니다."));
    // The target rule comes after the parameters and before the tree.
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 1));
    EXPECT_EQ(helper.request(act(3, tree, kButton, "press")), errorResponse(3, kMailNotAllowed));
    EXPECT_EQ(helper.request(act(4, "nope", kButton, "press")), errorResponse(4, kMailNotAllowed));
    EXPECT_EQ(helper.request(act(5, tree, kButton, "jump")), errorResponse(5, kBadAction));
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 2));
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 3));
    EXPECT_EQ(helper.request(act(6, tree, kButton, "press")), errorResponse(6, kNoAccessibility));
    EXPECT_EQ(helper.request(act(7, "nope", kButton, "press")), errorResponse(7, kNoAccessibility));
    // Stop comes before the parameters.
    helper.signal(SIGUSR1);
    ASSERT_EQ(helper.readLine(), kStopLine);
    EXPECT_EQ(helper.request(act(8, tree, kButton, "press")), errorResponse(8, kStopped));
    EXPECT_EQ(helper.request(request(9, "element")), errorResponse(9, kStopped));
    EXPECT_TRUE(elementLines(helper).empty());
}

TEST(ElementProcess, SystemVersionComesFirst) {
    Json scenario = desktop();
    scenario["osVersion"] = "13.6.0";
    HelperProcess helper(scenario);
    Json bare = Json{{"id", 1}, {"op", "element"}};
    EXPECT_EQ(
        helper.request(bare),
        errorResponse(1, "unsupported_os: 컴퓨터 제어는 macOS 14 이상에서 사용할 수 있습니다."));
}

TEST(ElementProcess, ActionsReachTheElementAndAreLogged) {
    HelperProcess helper(desktop());
    const std::string tree = keep(helper, 1);
    EXPECT_EQ(helper.request(act(2, tree, kButton, "press")), okResponse(2));
    EXPECT_EQ(helper.request(act(3, tree, kButton, "show_menu")), okResponse(3));
    EXPECT_EQ(helper.request(act(4, tree, kButton, "scroll_to")), okResponse(4));
    EXPECT_EQ(helper.request(act(5, tree, kField, "set_value", {{"value", "new ✓"}})),
              okResponse(5));
    EXPECT_EQ(helper.request(act(6, tree, kField, "focus")), okResponse(6));
    const auto line = [](const char* element, const char* action) {
        return Json{{"kind", "element"}, {"pid", 101}, {"element", element}, {"action", action}};
    };
    EXPECT_EQ(elementLines(helper), (std::vector<Json>{line("button", "AXPress"),
                                                       line("button", "AXShowMenu"),
                                                       line("button", "AXScrollToVisible"),
                                                       {{"kind", "element"},
                                                        {"pid", 101},
                                                        {"element", "field"},
                                                        {"set", "AXValue"},
                                                        {"value", "new ✓"}},
                                                       {{"kind", "element"},
                                                        {"pid", 101},
                                                        {"element", "field"},
                                                        {"set", "AXFocused"},
                                                        {"value", true}}}));
    // Later reads see what was set: the value, the focus, and the field as the focused element.
    Json read = helper.request(request(7, "ui_tree"));
    const Json& field = read["result"]["nodes"][0]["children"][0]["children"][1];
    EXPECT_EQ(field["value"], "new ✓");
    EXPECT_EQ(field["focused"], true);
    Json focused = helper.request(request(8, "focused"));
    EXPECT_EQ(focused["result"]["element"]["role"], "AXTextField") << focused.dump();
}

TEST(ElementProcess, SecureInputGuardsEveryField) {
    Json scenario = desktop();
    scenario["changes"] = {{{"secureInput", true}}};
    HelperProcess helper(scenario);
    const std::string tree = keep(helper, 1);
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 1));
    EXPECT_EQ(helper.request(act(2, tree, kField, "focus")), errorResponse(2, kSecure));
    EXPECT_EQ(helper.request(act(3, tree, kField, "set_value", {{"value", "x"}})),
              errorResponse(3, kSecure));
    EXPECT_EQ(helper.request(act(4, tree, kButton, "press")), okResponse(4));
    ASSERT_EQ(elementLines(helper).size(), 1u);
    EXPECT_EQ(elementLines(helper)[0]["element"], "button");
}

TEST(ElementProcess, AGoneElementIsNotFound) {
    Json scenario = desktop();
    scenario["changes"] = {{{"elements", {{"ghost", {{"gone", true}}}}}}};
    HelperProcess helper(scenario);
    const std::string tree = keep(helper, 1);
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 1));
    EXPECT_EQ(helper.request(act(2, tree, kGhost, "press")), errorResponse(2, kNotFound));
    EXPECT_TRUE(elementLines(helper).empty());
}

// An element of an application that is not in front posts nothing: allowed, it is outside the
// area input may go to; off the list, it is not allowed.
TEST(ElementProcess, TheTreesApplicationMustBeInFront) {
    Json scenario = desktop();
    scenario["changes"] = {{{"frontmost", 202}}, {{"frontmost", 101}}};
    HelperProcess helper(scenario);
    const Json both = {"com.example.notes", "com.example.mail"};
    // Signals are handled once the helper has answered.
    helper.request(request(0, "permissions"));
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 1));
    const std::string mail = keep(helper, 1, both);
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 2));
    EXPECT_EQ(helper.request(act(2, mail, "2", "press", {{"apps", both}})),
              errorResponse(2, kArea));
    EXPECT_EQ(helper.request(act(3, mail, "2", "press")), errorResponse(3, kMailNotAllowed));
    EXPECT_TRUE(elementLines(helper).empty());
}

TEST(ElementProcess, TheFifthTreePushesOutTheFirst) {
    HelperProcess helper(desktop());
    std::vector<std::string> trees;
    for (int i = 0; i < 5; ++i) trees.push_back(keep(helper, 1 + i));
    // Another application's trees do not count against Notes'.
    EXPECT_EQ(helper.request(act(10, trees[0], kButton, "press")), errorResponse(10, kNotFound));
    EXPECT_TRUE(elementLines(helper).empty());
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(helper.request(act(11 + i, trees[i], kButton, "press")), okResponse(11 + i));
    }
    EXPECT_EQ(elementLines(helper).size(), 4u);
}

TEST(ElementProcess, TreesAreKeptPerApplication) {
    Json scenario = desktop();
    scenario["changes"] = {{{"frontmost", 202}}, {{"frontmost", 101}}};
    HelperProcess helper(scenario);
    const Json both = {"com.example.notes", "com.example.mail"};
    const std::string notes = keep(helper, 1, both);
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 1));
    for (int i = 0; i < 6; ++i) keep(helper, 2 + i, both);
    helper.signal(SIGUSR2);
    ASSERT_TRUE(waitForLog(helper, "change", 2));
    EXPECT_EQ(helper.request(act(20, notes, kButton, "press", {{"apps", both}})), okResponse(20));
    EXPECT_EQ(elementLines(helper).size(), 1u);
}

// ---- wait

Json busyDesktop(double busyUntilMs) {
    Json scenario = desktop();
    scenario["windows"][0]["busyUntilMs"] = busyUntilMs;
    return scenario;
}

TEST(WaitProcess, ParameterTextsAndGates) {
    const std::string idle = "invalid_params: idle 값이 허용 범위를 벗어났습니다.";
    const std::string timeout = "invalid_params: timeout 값이 허용 범위를 벗어났습니다.";
    HelperProcess helper(desktop());
    struct Case {
        Json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"idle", 0}}, idle},
        {{{"idle", 10001}}, idle},
        {{{"idle", 1.5}}, idle},
        {{{"idle", "300"}}, "invalid_params: idle 값이 올바르지 않습니다."},
        {{{"timeout", 0}}, timeout},
        {{{"timeout", 60001}}, timeout},
        {{{"idle", 0}, {"timeout", 0}}, idle},
        {{{"apps", {"com.example.none"}}}, "no_windows: 허용된 앱의 화면에 보이는 창이 없습니다."},
    };
    int id = 0;
    for (const auto& c : cases) {
        Json params = c.params;
        ++id;
        EXPECT_EQ(helper.request(request(id, "wait", params)), errorResponse(id, c.error))
            << params.dump();
    }
    Json noScreen = desktop();
    noScreen["permissions"]["screen"] = false;
    HelperProcess denied(noScreen);
    EXPECT_EQ(denied.request(request(1, "wait")),
              errorResponse(1, "permission_denied: 시스템 설정에서 화면 기록을 허용하세요."));
}

TEST(WaitProcess, AQuietScreenSettlesAfterIdle) {
    HelperProcess helper(desktop());
    Json answer = helper.request(request(1, "wait", {{"idle", 50}}));
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["result"]["settled"], true);
    EXPECT_GE(answer["result"]["ms"].get<int64_t>(), 50);
    EXPECT_TRUE(answer["result"]["ms"].is_number_integer());
}

// The busy window keeps the wait going until its time is up; the answer comes after.
TEST(WaitProcess, ABusyWindowDelaysTheAnswer) {
    // The busy time counts from the process's start, which comes after this moment.
    const auto before = std::chrono::steady_clock::now();
    HelperProcess busy(busyDesktop(1000));
    Json answer = busy.request(request(1, "wait", {{"idle", 20}, {"timeout", 10000}}));
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["result"]["settled"], true);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1020));
    // A second wait right after sees no change any more and settles after its own idle.
    Json next = busy.request(request(2, "wait", {{"idle", 20}, {"timeout", 10000}}));
    EXPECT_EQ(next["result"]["settled"], true);
    EXPECT_LT(next["result"]["ms"].get<int64_t>(), answer["result"]["ms"].get<int64_t>());
    // A window of an application off the list does not count.
    HelperProcess other(busyDesktop(60000));
    Json mail = other.request(
        request(1, "wait", {{"idle", 20}, {"timeout", 200}, {"apps", {"com.example.mail"}}}));
    EXPECT_EQ(mail["result"]["settled"], true);
}

TEST(WaitProcess, TimeoutAnswersNotSettled) {
    HelperProcess helper(busyDesktop(60000));
    Json answer = helper.request(request(1, "wait", {{"idle", 20}, {"timeout", 100}}));
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["result"]["settled"], false);
    EXPECT_GE(answer["result"]["ms"].get<int64_t>(), 100);
}

TEST(WaitProcess, StopEndsTheWait) {
    HelperProcess helper(busyDesktop(60000));
    helper.send(request(1, "wait", {{"idle", 20}, {"timeout", 60000}}));
    // Nothing comes while the window is busy.
    EXPECT_FALSE(helper.readLine(std::chrono::milliseconds(200)).has_value());
    helper.signal(SIGUSR1);
    EXPECT_EQ(helper.readLine(), kStopLine);
    EXPECT_EQ(parsedLine(helper), errorResponse(1, kStopped));
}

// ---- MCP

// The tools as an agent uses them: ui_tree always shows its token, element acts by it, wait
// answers, and screenshot takes marks.
TEST(ElementMcp, TheToolsActByTheTreeTheAgentRead) {
    Json scenario = desktop();
    scenario["elements"]["button"]["AXPosition"] = {{"point", {200, 150}}};
    scenario["elements"]["button"]["AXSize"] = {{"size", {80, 30}}};
    HelperProcess helper(scenario,
                         std::vector<std::string>{"--mcp", "--allow", "com.example.notes"});
    int id = 0;
    auto call = [&](const std::string& method, const Json& params) {
        helper.send(Json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}});
        return parsedLine(helper);
    };
    call("initialize", {{"protocolVersion", "2025-06-18"},
                        {"capabilities", Json::object()},
                        {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    helper.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n");
    auto tool = [&](const std::string& name, const Json& arguments) {
        return call("tools/call", {{"name", name}, {"arguments", arguments}})["result"];
    };
    Json tree = tool("ui_tree", Json::object());
    ASSERT_TRUE(tree["structuredContent"]["tree"].is_string()) << tree.dump().substr(0, 300);
    Json pressed = tool(
        "element",
        {{"tree", tree["structuredContent"]["tree"]}, {"element", kButton}, {"action", "press"}});
    EXPECT_EQ(pressed["structuredContent"], (Json{{"ok", true}})) << pressed.dump();
    Json refused = tool("element", {{"tree", tree["structuredContent"]["tree"]},
                                    {"element", kPassword},
                                    {"action", "set_value"},
                                    {"value", "x"}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(refused["content"][0]["text"], kSecure);
    Json waited = tool("wait", {{"idle", 10}});
    EXPECT_EQ(waited["structuredContent"]["settled"], true) << waited.dump();
    Json shot = tool("screenshot", {{"marks", true}});
    ASSERT_EQ(shot["content"].size(), 2u) << shot.dump().substr(0, 300);
    const Json& marks = shot["structuredContent"]["marks"];
    ASSERT_EQ(marks.size(), 1u) << shot["structuredContent"].dump();
    EXPECT_EQ(marks[0]["element"], kButton);
    EXPECT_TRUE(shot["structuredContent"]["tree"].is_string());
    EXPECT_EQ(elementLines(helper).size(), 1u);
}

}  // namespace
}  // namespace ch::testing
