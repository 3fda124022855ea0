// The MCP server mode of the simulated helper, driven through pipes as an agent's client
// would: the lifecycle, the JSON-RPC errors, the tools and the fixed allow list.

#include <gtest/gtest.h>
#include <signal.h>

#include "app/mcp_tools.h"
#include "helper_process.h"

namespace ch::testing {
namespace {

// Runs the helper as an MCP server and talks to it in JSON-RPC lines, then checks both the answers
// and the effects in its log. McpHelper owns the process; its call() writes one message and takes
// the next one that arrives as the answer, so whatever is still due must be read first. Tests that
// overlap calls use send() and next() instead. Apart from requests that carry their own protocol
// version, a session must start with initialize(). Several tests run a second helper on the line
// protocol and require the same texts, events or depths from both.
constexpr const char* kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
// Both the bundle id of the scenario's first application and the default allow list. Mail runs in
// the same scenario but is not on that list, which the refusal tests rely on.
constexpr const char* kNotes = "com.example.notes";

// Notes' window covers x 100 to 500 and y 100 to 400, and points that a test expects to be
// accepted must lie inside it. The 1920 x 1080 display sets the image sizes and scales expected
// below.
Json desktop() {
    return {
        {"permissions", {{"accessibility", true}, {"screen", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", kNotes}, {"name", "Notes"}, {"root", "a1"}, {"focus", "f1"}},
          {{"pid", 102}, {"bundleId", "com.example.mail"}, {"name", "Mail"}, {"root", "a2"}}}},
        {"elements",
         {{"a1", {{"AXRole", "AXApplication"}}},
          {"f1", {{"AXRole", "AXTextField"}}},
          {"a2", {{"AXRole", "AXApplication"}}}}},
        {"windows", {{{"pid", 101}, {"frame", {100, 100, 400, 300}}}}},
        {"displays", {{{"frame", {0, 0, 1920, 1080}}}}},
        {"mainDisplay", 0}};
}

// A simulated helper in server mode, with the requests of a client.
class McpHelper {
  public:
    // The allow list is a start argument, so it is fixed for the life of the process. Each object
    // has its own process, session and log.
    explicit McpHelper(const std::string& allow = kNotes)
        : process_(desktop(), {"--mcp", "--allow", allow}) {}

    // The next message; fails the test when it is not one JSON-RPC 2.0 object.
    Json next() {
        auto line = process_.readLine();
        // ADD_FAILURE records the failure and goes on, because the fatal ASSERT macros cannot be
        // used in a function that returns a value. The caller gets a null value.
        if (!line) {
            ADD_FAILURE() << "no message";
            return Json();
        }
        // With exceptions off, bad JSON gives a discarded value instead of a throw; it is no
        // object, so the next check reports it together with the line.
        Json message = Json::parse(*line, nullptr, false);
        EXPECT_TRUE(message.is_object()) << *line;
        if (message.is_object()) {
            EXPECT_EQ(message.value("jsonrpc", ""), "2.0") << *line;
        }
        return message;
    }
    // Reads exactly one message and does not compare ids. A progress notification or a late answer
    // that is still due would be returned in place of this line's answer.
    Json raw(const std::string& line) {
        process_.write(line + "\n");
        return next();
    }
    // Null params leave the member out altogether, which is not the same message as one with
    // "params": null.
    Json call(const Json& id, const std::string& method, const Json& params = nullptr) {
        Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) message["params"] = params;
        return raw(message.dump());
    }
    // Reads nothing afterwards, since a notification gets no answer; waiting for one would only
    // run into the timeout.
    void notify(const std::string& method) {
        process_.write(Json{{"jsonrpc", "2.0"}, {"method", method}}.dump() + "\n");
    }
    Json initialize(const std::string& version = "2025-06-18") {
        Json answer = call(0, "initialize",
                           {{"protocolVersion", version},
                            {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
        // Sent whatever the server answered. It completes the handshake, and because it gets no
        // answer, the next message read belongs to the next call.
        notify("notifications/initialized");
        return answer;
    }
    // The result of a tools/call; fails the test on a JSON-RPC error.
    void send(const Json& message) { process_.write(message.dump() + "\n"); }
    // The ids count from 101, above the small numbers tests pass to call() themselves. A refused
    // tool call still has a result, with isError set, so only a JSON-RPC error fails the check
    // here.
    Json tool(const std::string& name, const Json& arguments = Json::object()) {
        Json answer = call(++id_, "tools/call", {{"name", name}, {"arguments", arguments}});
        EXPECT_TRUE(answer.contains("result")) << answer.dump();
        return answer.value("result", Json());
    }
    HelperProcess& process() { return process_; }

  private:
    HelperProcess process_;
    int id_ = 100;
};

// Gives 0 when there is no error, so a comparison with a real code also fails on an answer that
// succeeded.
int errorCode(const Json& answer) {
    return answer.contains("error") ? answer["error"].value("code", 0) : 0;
}

TEST(McpProcess, JsonRpcErrorsAnswerAndTheSessionGoesOn) {
    McpHelper helper;
    // Before initialize: ping is allowed, anything else is refused.
    EXPECT_EQ(helper.call(1, "ping")["result"], Json::object());
    Json early = helper.call(2, "tools/list");
    // The request was readable, so the refusal must carry its id. The next line does the same with
    // a string id.
    EXPECT_EQ(errorCode(early), -32600) << early.dump();
    EXPECT_EQ(early["id"], 2);
    EXPECT_EQ(errorCode(helper.call("early", "tools/call", {{"name", "apps"}})), -32600);
    EXPECT_EQ(helper.initialize()["result"]["protocolVersion"], "2025-06-18");
    // A line longer than the limit is an invalid request, not a parse error: the reader never
    // had the whole text to parse.
    Json oversized = helper.raw(std::string(1048577, ' ') + "{}");
    // 1048577 spaces are one more than 2^20, so the line is too long before its "{}" is reached.
    // With nothing parsed there is no id to repeat, hence the null below.
    EXPECT_EQ(errorCode(oversized), -32600) << oversized.dump();
    EXPECT_EQ(oversized["id"], nullptr);

    // The expected id is the request's own where it can be read and is a valid id, and null
    // otherwise: a boolean or 1.5 is not echoed, while 3 is echoed even when "jsonrpc" is wrong.
    struct Case {
        const char* what;
        std::string line;
        int code;
        Json id;
    };
    // The fixed id 7 is the one the "unknown tool" and "no tool name" cases expect back.
    auto callLine = [](const Json& params) {
        return Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", params}}
            .dump();
    };
    // In the case that is not UTF-8 the literal is split after \xfe, because a hex escape takes
    // every hex digit that follows and would swallow the "100". That case is valid JSON apart from
    // those bytes and must still be a parse error, not a tool error.
    const Case cases[] = {
        {"not JSON", "{\"jsonrpc\":\"2.0\",", -32700, nullptr},
        {"not UTF-8",
         "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"type\","
         "\"arguments\":{\"text\":\"pay\xff\xfe"
         "100\"}}}",
         -32700, nullptr},
        {"empty object", "{}", -32600, nullptr},
        {"array at top", "[1,2]", -32600, nullptr},
        {"no jsonrpc", R"({"id":3,"method":"ping"})", -32600, 3},
        {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":3,"method":"ping"})", -32600, 3},
        {"method not a string", R"({"jsonrpc":"2.0","id":3,"method":5})", -32600, 3},
        {"id a boolean", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, nullptr},
        {"id a fraction", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600, nullptr},
        {"unknown method", R"({"jsonrpc":"2.0","id":"u","method":"resources/list"})", -32601, "u"},
        {"second initialize",
         R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         -32600, 4},
        {"params not an object", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":3})",
         -32602, 5},
        {"unknown tool", callLine({{"name", "indicator"}, {"arguments", {{"on", true}}}}), -32602,
         7},
        {"no tool name", callLine({{"arguments", Json::object()}}), -32602, 7},
    };
    // All cases share one session. The ping after each is compared whole, so a second answer to a
    // bad line would be read in its place and fail the test.
    for (const Case& c : cases) {
        Json answer = helper.raw(c.line);
        EXPECT_EQ(errorCode(answer), c.code) << c.what << ": " << answer.dump();
        EXPECT_EQ(answer["id"], c.id) << c.what;
        EXPECT_FALSE(answer.contains("result")) << c.what;
        // The session goes on after each of them.
        EXPECT_EQ(helper.call(9, "ping"),
                  (Json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", Json::object()}}))
            << c.what;
    }
    // Notifications and the client's own responses are never answered.
    helper.notify("notifications/cancelled");
    helper.process().write(R"({"jsonrpc":"2.0","id":77,"result":{}})"
                           "\n");
    // The first message after the notification and the stray response must be this ping's answer,
    // which shows that neither was answered.
    EXPECT_EQ(helper.call(10, "ping")["id"], 10);
    // The end of its input is how the server is told to finish, and it must then exit with status
    // 0.
    helper.process().closeInput();
    EXPECT_EQ(helper.process().wait(), 0);
}

TEST(McpProcess, VersionNegotiationAndToolDescriptions) {
    struct Case {
        const char* asked;
        const char* answered;
        bool structured;
    };
    // 2025-03-26 requires batches, which this server does not take: it offers its newest
    // version instead, as for any version it does not speak.
    const Case cases[] = {{"2025-11-25", "2025-11-25", true}, {"2025-06-18", "2025-06-18", true},
                          {"2025-03-26", "2025-11-25", true}, {"2024-11-05", "2024-11-05", false},
                          {"2026-07-28", "2025-11-25", true}, {"2099-01-01", "2025-11-25", true}};
    // A new process for each version, since a second initialize in one session is refused.
    for (const Case& c : cases) {
        McpHelper helper;
        Json init = helper.initialize(c.asked)["result"];
        EXPECT_EQ(init["protocolVersion"], c.answered) << c.asked;
        EXPECT_TRUE(init["capabilities"].contains("tools")) << c.asked;
        EXPECT_TRUE(init["capabilities"].contains("logging")) << c.asked;
        Json tools = helper.call(1, "tools/list")["result"]["tools"];
        std::vector<std::string> names;
        for (const Json& t : tools) {
            names.push_back(t["name"]);
            EXPECT_EQ(t["inputSchema"]["type"], "object") << t.dump();
            // The allow list belongs to the session, so the schema must not offer the model an
            // argument for it.
            EXPECT_FALSE(t["inputSchema"]["properties"].contains("apps")) << t.dump();
            EXPECT_FALSE(t.value("description", "").empty()) << t.dump();
            EXPECT_TRUE(t["annotations"]["readOnlyHint"].is_boolean()) << t.dump();
            bool readOnly = t["annotations"]["readOnlyHint"];
            // The tools expected to be read-only. A new tool that only observes has to be added
            // here, or its readOnlyHint fails the comparison; a tool not named here must declare
            // false.
            bool observes = t["name"] == "apps" || t["name"] == "focused" ||
                            t["name"] == "cursor" || t["name"] == "screenshot" ||
                            t["name"] == "zoom" || t["name"] == "ui_tree" || t["name"] == "wait" ||
                            t["name"] == "permissions";
            EXPECT_EQ(readOnly, observes) << t["name"];
            // Structured results exist only from 2025-06-18 on, and only for map results.
            EXPECT_EQ(t.contains("outputSchema"), c.structured && t["name"] != "apps")
                << c.asked << " " << t["name"];
        }
        // The descriptors' tools, in their order (the unit tests hold the list of them).
        std::vector<std::string> expected;
        for (const auto& tool : mcp::tools()) expected.emplace_back(tool.name);
        // An empty table would equal an empty answer, and the comparison below would then prove
        // nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(names, expected) << c.asked;
    }
}

TEST(McpProcess, ToolCallsRunTheOperationsWithTheSessionsAllowList) {
    McpHelper helper;
    helper.initialize();
    // The panel shows from the start of the session.
    auto panel = helper.process().logEntries("panel");
    // Nothing has been called yet, so the one panel line comes from starting the session.
    ASSERT_EQ(panel.size(), 1u);
    EXPECT_EQ(panel[0]["visible"], true);

    Json apps = helper.tool("apps");
    EXPECT_FALSE(apps.contains("isError"));
    // The result of "apps" is a list, and structured content is only for map results, so the list
    // is read from the text.
    EXPECT_FALSE(apps.contains("structuredContent"));
    Json listed = Json::parse(apps["content"][0]["text"].get<std::string>());
    // Both applications are listed although only Notes is allowed: the allow list limits acting on
    // an application, not seeing that it runs.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], kNotes);

    Json click = helper.tool("click", {{"x", 200}, {"y", 150}, {"count", 2}});
    EXPECT_EQ(click["structuredContent"], (Json{{"ok", true}})) << click.dump();
    EXPECT_EQ(helper.process().logEntries("mouse").size(), 4u);  // two presses, two releases

    Json shot = helper.tool("screenshot", {{"maxWidth", 200}});
    // The image comes first and its geometry second, as text. The same geometry is the structured
    // content, without the PNG, so the large data is sent only once.
    ASSERT_EQ(shot["content"].size(), 2u) << shot.dump().substr(0, 300);
    EXPECT_EQ(shot["content"][0]["type"], "image");
    EXPECT_EQ(shot["content"][0]["mimeType"], "image/png");
    EXPECT_EQ(shot["content"][0]["data"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);
    Json geometry = Json::parse(shot["content"][1]["text"].get<std::string>());
    EXPECT_EQ(geometry, shot["structuredContent"]);
    // The height follows from the width: 200 * 1080 / 1920 is 112.5, which is rounded up to 113.
    EXPECT_EQ(geometry["width"], 200);
    EXPECT_EQ(geometry["height"], 113);  // the display of the window, 1920 x 1080, scaled
    EXPECT_EQ(geometry["origin"], (Json{{"x", 0.0}, {"y", 0.0}}));
    EXPECT_FALSE(geometry.contains("png"));

    // The model cannot widen the allow list: its `apps` is replaced by the session's.
    Json widened =
        helper.tool("activate", {{"app", "com.example.mail"}, {"apps", {"com.example.mail"}}});
    EXPECT_EQ(widened["isError"], true);
    EXPECT_EQ(widened["content"][0]["text"], "not_allowed: 허용되지 않은 앱입니다: Mail");
    // The refusal must come before any effect, so the log may not even show an attempt.
    EXPECT_TRUE(helper.process().logEntries("activate").empty());
    // The helper's own parameter checks answer with their exact text.
    Json badKeys = helper.tool("key", {{"keys", {"shift"}}});
    // Shift alone is no combination, because a modifier needs a main key. The refusal arrives as a
    // tool result, not as a JSON-RPC error.
    EXPECT_EQ(badKeys["isError"], true);
    EXPECT_EQ(badKeys["content"][0]["text"], "invalid_params: 지원하지 않는 키 조합입니다.");
}

TEST(McpProcess, StopFailsEveryActingToolForTheRestOfTheSession) {
    McpHelper helper;
    helper.initialize();
    helper.process().signal(SIGUSR1);
    // The stop is announced without a request, so it has to be read here; otherwise the first call
    // below would take it for its answer.
    Json note = helper.next();
    EXPECT_EQ(note["method"], "notifications/message");
    EXPECT_EQ(note["params"]["level"], "warning");
    EXPECT_EQ(note["params"]["data"], kStopped);
    EXPECT_FALSE(note.contains("id"));

    // The screenshot and the tree are in this list although they post no input: they look into
    // applications, and a stop ends that too.
    const Json acting[] = {
        {{"name", "screenshot"}, {"arguments", Json::object()}},
        {{"name", "ui_tree"}, {"arguments", Json::object()}},
        {{"name", "activate"}, {"arguments", {{"app", kNotes}}}},
        {{"name", "click"}, {"arguments", {{"x", 200}, {"y", 200}}}},
        {{"name", "scroll"}, {"arguments", {{"x", 200}, {"y", 200}, {"dy", 3}}}},
        {{"name", "type"}, {"arguments", {{"text", "a"}}}},
        {{"name", "key"}, {"arguments", {{"keys", {"enter"}}}}},
    };
    // The second round shows that the stop stays in force: neither a refused call nor a successful
    // "focused" in between clears it.
    for (int round = 0; round < 2; ++round) {
        for (const Json& params : acting) {
            Json result = helper.call(round, "tools/call", params)["result"];
            EXPECT_EQ(result["isError"], true) << params.dump();
            EXPECT_EQ(result["content"][0]["text"], kStopped) << params.dump();
        }
        // Observation that reaches into no application keeps working.
        EXPECT_FALSE(helper.tool("focused").contains("isError"));
    }
    EXPECT_TRUE(helper.process().logEntries("mouse").empty());
    EXPECT_TRUE(helper.process().logEntries("key").empty());
    // Requests that touch no application are still served normally after a stop, including the
    // check of their params.
    EXPECT_TRUE(helper.call(3, "logging/setLevel", {{"level", "error"}}).contains("result"));
    EXPECT_EQ(errorCode(helper.call(4, "logging/setLevel", {{"level", "loud"}})), -32602);
}

// The text of a line-protocol error answer to the same operation and arguments.
std::string lineProtocolError(HelperProcess& line, const std::string& op, const Json& arguments) {
    // Arguments that are no object are replaced by an empty one. The tool's name is used as the
    // op, so this works only for tools whose name is also an operation of the line protocol.
    Json request = arguments.is_object() ? arguments : Json::object();
    request["id"] = 1;
    request["op"] = op;
    request["apps"] = {kNotes};
    Json answer = line.request(request);
    // A case that the line protocol accepts would make the comparison meaningless, so it is
    // reported here with the request.
    EXPECT_EQ(answer["ok"], false) << request.dump() << " -> " << answer.dump();
    return answer.value("error", "");
}

TEST(McpProcess, SchemaBreakingArgumentsAreToolErrorsWithTheLineProtocolsText) {
    McpHelper helper;
    helper.initialize();
    HelperProcess line(desktop(), false);
    struct Case {
        const char* tool;
        Json arguments;
    };
    // Each case breaks a single rule: a wrong type, a missing value, a number out of range such as
    // y 200000, an unknown word, or a drag path with only one point.
    const Case cases[] = {
        {"click", {{"x", "1"}, {"y", 2}}},
        {"click", {{"x", 1}}},
        {"click", {{"x", 1}, {"y", 200000}}},
        {"click", {{"x", 1}, {"y", 2}, {"count", 3}}},
        {"click", {{"x", 1}, {"y", 2}, {"count", "2"}}},
        {"click", {{"x", 1}, {"y", 2}, {"button", "middle"}}},
        {"scroll", {{"x", 1}, {"y", 2}, {"dy", 0.5}}},
        {"key", {{"keys", "ctrl+s"}}},
        {"key", {{"keys", {"ctrl", 1}}}},
        {"key", {{"keys", Json::array()}}},
        {"hold", {{"keys", {"a"}}, {"ms", 0}}},
        {"type", {{"text", 5}}},
        {"type", Json::object()},
        {"screenshot", {{"maxWidth", 2.5}}},
        {"screenshot", {{"maxWidth", 4000}}},
        {"zoom", {{"x", 0}, {"y", 0}, {"width", -1}, {"height", 5}}},
        {"ui_tree", {{"depth", 30}}},
        {"mouse", {{"action", "jump"}, {"x", 1}, {"y", 2}}},
        {"mouse", {{"action", "drag"}, {"path", {{{"x", 1}, {"y", 2}}}}}},
        {"mouse", {{"action", "move"}, {"x", 1}, {"y", 2}, {"button", "back"}}},
        {"activate", Json::object()},
        {"request_permission", {{"kind", "camera"}}},
    };
    for (const Case& c : cases) {
        Json result = helper.tool(c.tool, c.arguments);
        const std::string what = std::string(c.tool) + " " + c.arguments.dump();
        EXPECT_EQ(result["isError"], true) << what << ": " << result.dump();
        // The first part is the helper's own text and the second the hint. The check is fatal
        // because the hint is read by index below.
        ASSERT_EQ(result["content"].size(), 2u) << what << ": " << result.dump();
        EXPECT_EQ(result["content"][0]["text"], lineProtocolError(line, c.tool, c.arguments))
            << what;
        // The second part says in English what to change.
        const std::string hint = result["content"][1]["text"];
        EXPECT_NE(hint.find("Fix the argument "), std::string::npos) << what << ": " << hint;
    }
    // Arguments that are no object at all are refused the same way.
    Json notObject = helper.call(7, "tools/call", {{"name", "apps"}, {"arguments", {1, 2}}});
    EXPECT_EQ(notObject["result"]["isError"], true) << notObject.dump();
    // None of the refused clicks, drags and keys above may have posted anything. This also leaves
    // the log empty for the count of mouse lines further down.
    EXPECT_TRUE(helper.process().logEntries("mouse").empty());
    EXPECT_TRUE(helper.process().logEntries("key").empty());

    // What strict-mode models send for the options they leave out: null is absent.
    Json shot = helper.tool("screenshot", {{"maxWidth", nullptr}});
    EXPECT_FALSE(shot.contains("isError")) << shot.dump().substr(0, 300);
    // A null maxWidth gives the default width, the same as leaving it out.
    EXPECT_EQ(shot["structuredContent"]["width"], 1280);
    Json click = helper.tool(
        "click",
        {{"x", 200}, {"y", 150}, {"count", nullptr}, {"button", nullptr}, {"capture", nullptr}});
    EXPECT_FALSE(click.contains("isError")) << click.dump();
    // A null count means one click, so there is one press and one release.
    EXPECT_EQ(helper.process().logEntries("mouse").size(), 2u);
    // A required argument given as null is still missing.
    Json missing = helper.tool("type", {{"text", nullptr}});
    EXPECT_EQ(missing["content"][0]["text"], "invalid_params: 입력 문자열이 없거나 너무 깁니다.");
    // A failure of the helper itself names what the model can do.
    Json outside = helper.tool("activate", {{"app", "com.example.mail"}});
    // The hint names the application that is allowed, so the model learns which one it can use
    // instead.
    EXPECT_NE(outside["content"][1]["text"].get<std::string>().find(kNotes), std::string::npos)
        << outside.dump();
}

TEST(McpProcess, KeyNamesAsModelsWriteThem) {
    // Two processes on the same desktop get the same combinations, one in the models' spelling and
    // one in the line protocol's. Their logs must match, so the models' names are only translated
    // and lead to no other events.
    McpHelper mcp;
    mcp.initialize();
    HelperProcess line(desktop());
    struct Case {
        Json modelKeys;
        Json lineKeys;
    };
    // Covers joined names, other names for a key, left and right variants, and capitals.
    // "Shift_R+Tab", for example, has to be split, lose its side and be lowered to give shift and
    // tab.
    const Case cases[] = {
        {{"ctrl+a"}, {"ctrl", "a"}},
        {{"Return"}, {"enter"}},
        {{"BackSpace"}, {"backspace"}},
        {{"Page_Down"}, {"pagedown"}},
        {{"Prior"}, {"pageup"}},
        {{"Escape"}, {"escape"}},
        {{"Control_L", "S"}, {"ctrl", "s"}},
        {{"Super_L", "e"}, {"win", "e"}},
        {{"Shift_R+Tab"}, {"shift", "tab"}},
        {{"CTRL+SHIFT+T"}, {"ctrl", "shift", "t"}},
        {{"F5"}, {"f5"}},
    };
    int id = 1;
    for (const Case& c : cases) {
        Json result = mcp.tool("key", {{"keys", c.modelKeys}});
        EXPECT_FALSE(result.contains("isError")) << c.modelKeys.dump() << ": " << result.dump();
        Json answer =
            line.request({{"id", id++}, {"op", "key"}, {"keys", c.lineKeys}, {"apps", {kNotes}}});
        EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
    // The same events, in the same order, as the line protocol's names gave.
    auto strip = [](std::vector<Json> entries) {
        // The entries are a copy, so dropping this field, which is not part of the comparison,
        // leaves nothing changed elsewhere.
        for (Json& e : entries) e.erase("t");
        return entries;
    };
    EXPECT_EQ(strip(mcp.process().logEntries("key")), strip(line.logEntries("key")));
    // A modifier is only a flag in this scenario, which has no keyboardLayout, so even ctrl, shift
    // and t give one press and one release. The 11 cases make 22 lines.
    EXPECT_EQ(mcp.process().logEntries("key").size(), 2 * std::size(cases));
    // The line protocol keeps its own names only.
    Json keysym =
        line.request({{"id", 99}, {"op", "key"}, {"keys", {"Return"}}, {"apps", {kNotes}}});
    // The models' names are translated only in server mode; the same name sent on the line
    // protocol stays an error.
    EXPECT_EQ(keysym["error"], "invalid_params: 지원하지 않는 키 조합입니다.");
    Json joined =
        line.request({{"id", 99}, {"op", "key"}, {"keys", {"ctrl+a"}}, {"apps", {kNotes}}});
    EXPECT_EQ(joined["error"], "invalid_params: 지원하지 않는 키 조합입니다.");
}

// The characters the simulated desktop received as typed text.
std::size_t typedCharacters(HelperProcess& helper) {
    std::size_t n = 0;
    for (const Json& e : helper.logEntries("key")) {
        // Counts presses only, because a release can carry the same text and would double the
        // number. It adds up bytes, which equal characters for the ASCII text used here.
        if (e["down"] == true) n += e.value("text", "").size();
    }
    return n;
}

TEST(McpProcess, PingAndCancellationAreServedWhileACallRuns) {
    McpHelper helper;
    helper.initialize();
    // A long text (about 24 s of typing) with a progress token.
    helper.send({{"jsonrpc", "2.0"},
                 {"id", "long"},
                 {"method", "tools/call"},
                 {"params",
                  {{"name", "type"},
                   {"arguments", {{"text", std::string(2000, 'x')}}},
                   {"_meta", {{"progressToken", "p1"}}}}}});
    // Progress comes while it types, with a growing value.
    Json first = helper.next();
    EXPECT_EQ(first["method"], "notifications/progress") << first.dump();
    EXPECT_EQ(first["params"]["progressToken"], "p1");
    Json second = helper.next();
    EXPECT_EQ(second["method"], "notifications/progress") << second.dump();
    // Only growth is required, not particular values, because how far the typing has come between
    // two notifications depends on timing.
    EXPECT_GT(second["params"]["progress"].get<double>(),
              first["params"]["progress"].get<double>());
    // A ping during the call is answered before the call's answer.
    helper.send({{"jsonrpc", "2.0"}, {"id", "ping1"}, {"method", "ping"}});
    // Progress of the running call may arrive ahead of the pong and is skipped. If the long call's
    // own answer came first, the id check below would fail.
    Json pong = helper.next();
    while (pong.value("method", "") == "notifications/progress") pong = helper.next();
    EXPECT_EQ(pong["id"], "ping1") << pong.dump();
    // A call queued behind it waits its turn.
    helper.send({{"jsonrpc", "2.0"},
                 {"id", "after"},
                 {"method", "tools/call"},
                 {"params", {{"name", "cursor"}, {"arguments", Json::object()}}}});
    // Makes sure the typing has really begun, so the cancellation meets a running call and not one
    // that is still queued.
    EXPECT_GT(typedCharacters(helper.process()), 0u);
    helper.send({{"jsonrpc", "2.0"},
                 {"method", "notifications/cancelled"},
                 {"params", {{"requestId", "long"}, {"reason", "timeout"}}}});
    helper.send({{"jsonrpc", "2.0"}, {"id", "ping2"}, {"method", "ping"}});
    // The ping's answer comes, then the queued call's; the cancelled call gets none.
    std::vector<Json> ids;
    // Counts answers only and skips progress. The ping overtakes because it does not wait for the
    // queue, while "cursor" has to wait until the typing ends. An answer to the cancelled call
    // would appear in ids and break the comparison.
    for (int i = 0; i < 2;) {
        Json m = helper.next();
        if (m.value("method", "") == "notifications/progress") continue;
        ids.push_back(m["id"]);
        ++i;
        if (m["id"] == "after") {
            EXPECT_FALSE(m["result"].contains("isError")) << m.dump();
        }
    }
    EXPECT_EQ(ids, (std::vector<Json>{"ping2", "after"}));
    // Taken after the queued call was answered, so the typing has ended and the number must not
    // change any more.
    const std::size_t typed = typedCharacters(helper.process());
    EXPECT_LT(typed, 2000u);
    // Nothing more is typed, and no answer for the cancelled call comes, however long one
    // waits for it.
    EXPECT_EQ(helper.process().readLine(std::chrono::milliseconds(600)), std::nullopt);
    EXPECT_EQ(typedCharacters(helper.process()), typed);
    // Cancellation does not latch: the next acting call works.
    Json again = helper.tool("type", {{"text", "ok"}});
    EXPECT_FALSE(again.contains("isError")) << again.dump();
    // "ok" adds exactly two characters, so nothing left over from the cancelled text was typed
    // along with it.
    EXPECT_EQ(typedCharacters(helper.process()), typed + 2);
}

TEST(McpProcess, ACancelledHoldLetsGoOfItsKeyAtOnce) {
    McpHelper helper;
    helper.initialize();
    helper.send(
        {{"jsonrpc", "2.0"},
         {"id", 5},
         {"method", "tools/call"},
         {"params", {{"name", "hold"}, {"arguments", {{"keys", {"shift", "a"}}, {"ms", 10000}}}}}});
    // The ping is answered while the key is held.
    EXPECT_EQ(helper.call("p", "ping")["id"], "p");
    auto keys = helper.process().logEntries("key");
    // One line for two keys: Shift is a flag on the press of "a" here. The ping answered before
    // this shows that the server reads on during the hold.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["down"], true);
    helper.send({{"jsonrpc", "2.0"},
                 {"method", "notifications/cancelled"},
                 {"params", {{"requestId", 5}}}});
    // Sent after the cancellation on the same pipe, so its answer shows that the cancellation has
    // been read. By then the release must be in the log, long before the 10 s are over.
    EXPECT_EQ(helper.call("q", "ping")["id"], "q");
    keys = helper.process().logEntries("key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1]["down"], false);
    // The release must be for the very key that was pressed, or that key would stay down.
    EXPECT_EQ(keys[1]["keyCode"], keys[0]["keyCode"]);
    EXPECT_EQ(helper.process().readLine(std::chrono::milliseconds(300)), std::nullopt);
    // A queued call cancelled before it started never runs.
    helper.send({{"jsonrpc", "2.0"},
                 {"id", 6},
                 {"method", "tools/call"},
                 {"params", {{"name", "hold"}, {"arguments", {{"keys", {"b"}}, {"ms", 300}}}}}});
    helper.send({{"jsonrpc", "2.0"},
                 {"id", 7},
                 {"method", "tools/call"},
                 {"params", {{"name", "key"}, {"arguments", {{"keys", {"c"}}}}}}});
    // Call 7 is still queued at this point, because call 6 ahead of it holds "b" for 300 ms.
    helper.send({{"jsonrpc", "2.0"},
                 {"method", "notifications/cancelled"},
                 {"params", {{"requestId", 7}}}});
    Json held = helper.next();
    EXPECT_EQ(held["id"], 6) << held.dump();
    // The next message after the answer to 6 must be this one, not an answer to the cancelled call
    // 7.
    EXPECT_EQ(helper.call("r", "ping")["id"], "r");
    EXPECT_EQ(helper.process().logEntries("key").size(), 4u);  // b down and up, no c
}

TEST(McpProcess, ACancelledDragLetsGoOfItsButton) {
    McpHelper helper;
    helper.initialize();
    // Back and forth across the window: about 14 s of motion.
    Json path = Json::array();
    // Alternates between (150, 150) and (450, 350), both inside Notes' window, so the drag is long
    // without leaving the allowed area.
    for (int i = 0; i < 100; ++i)
        path.push_back({{"x", i % 2 ? 450 : 150}, {"y", i % 2 ? 350 : 150}});
    helper.send(
        {{"jsonrpc", "2.0"},
         {"id", "drag"},
         {"method", "tools/call"},
         {"params", {{"name", "mouse"}, {"arguments", {{"action", "drag"}, {"path", path}}}}}});
    // Waits until the drag is under way, at most 500 rounds; each ping serves as the delay and
    // shows that the server still answers. The drag was sent without a progress token, so the pong
    // is the next message.
    for (int i = 0; i < 500 && helper.process().logEntries("mouse").size() < 5; ++i) {
        EXPECT_EQ(helper.call("wait", "ping")["id"], "wait");
    }
    helper.send({{"jsonrpc", "2.0"},
                 {"method", "notifications/cancelled"},
                 {"params", {{"requestId", "drag"}}}});
    EXPECT_EQ(helper.call("p", "ping")["id"], "p");
    // The next call runs once the drag has ended, so its answer comes after the release.
    EXPECT_FALSE(helper.tool("cursor").contains("isError"));
    auto mouse = helper.process().logEntries("mouse");
    // At least the press, one motion and the release, so first and last are different events.
    ASSERT_GE(mouse.size(), 3u);
    EXPECT_EQ(mouse.front()["type"], 1);  // left down
    EXPECT_EQ(mouse.back()["type"], 2);   // left up
    EXPECT_LT(mouse.size(), 500u);
    EXPECT_EQ(helper.process().readLine(std::chrono::milliseconds(300)), std::nullopt);
    // Nothing may move after the release, even after the wait of 300 ms above.
    EXPECT_EQ(helper.process().logEntries("mouse").size(), mouse.size());
}

TEST(McpProcess, ClicksInPixelsOfAKeptImage) {
    McpHelper helper;
    helper.initialize();
    // 1920 x 1080 points shown 960 pixels wide: half a pixel per point.
    Json shot = helper.tool("screenshot", {{"maxWidth", 960}});
    // The geometry is given twice, as structured content and as text, and both must name the same
    // capture, so a client can use either.
    const Json geometry = shot["structuredContent"];
    ASSERT_TRUE(geometry["capture"].is_string()) << geometry.dump();
    EXPECT_EQ(Json::parse(shot["content"][1]["text"].get<std::string>())["capture"],
              geometry["capture"]);
    // 960 pixels for 1920 points. A pixel is divided by this scale: (150, 80) becomes the point
    // (300, 160) checked below.
    EXPECT_EQ(geometry["scale"], 0.5);
    const std::string capture = geometry["capture"];
    Json click = helper.tool("click", {{"x", 150}, {"y", 80}, {"capture", capture}});
    EXPECT_FALSE(click.contains("isError")) << click.dump();
    auto mouse = helper.process().logEntries("mouse");
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0]["x"], 300);
    EXPECT_EQ(mouse[0]["y"], 160);
    // A zoom's pixels count from its own corner, at its own scale.
    Json zoom = helper.tool("zoom", {{"x", 100}, {"y", 100}, {"width", 400}, {"height", 300}});
    const Json area = zoom["structuredContent"];
    ASSERT_TRUE(area["capture"].is_string()) << area.dump();
    // Read from the answer instead of assumed, so the path below works at any zoom scale. 40 *
    // scale pixels are 40 points from the corner at x 100, which puts the release at 140; y gives
    // 120 in the same way.
    const double scale = area["scale"];
    Json path = Json::array();
    path.push_back({{"x", 0}, {"y", 0}});
    path.push_back({{"x", 40 * scale}, {"y", 20 * scale}});
    helper.tool("mouse", {{"action", "drag"}, {"capture", area["capture"]}, {"path", path}});
    mouse = helper.process().logEntries("mouse");
    // The click above left two lines, so the drag begins at index 2.
    ASSERT_GE(mouse.size(), 4u);
    EXPECT_EQ(mouse[2]["x"], 100);  // the press, at the zoom's corner
    EXPECT_EQ(mouse[2]["y"], 100);
    EXPECT_EQ(mouse.back()["x"], 140);  // the release
    EXPECT_EQ(mouse.back()["y"], 120);
    const std::size_t before = mouse.size();

    // Outside the image, or an image no longer kept: refused, nothing posted.
    Json outside = helper.tool("click", {{"x", 960}, {"y", 10}, {"capture", capture}});
    // An image 960 pixels wide has columns 0 to 959, so x 960 is the first one outside, although
    // the display has a point 960.
    EXPECT_EQ(outside["content"][0]["text"], "invalid_params: 화면 좌표가 올바르지 않습니다.");
    Json negative = helper.tool("scroll", {{"x", 10}, {"y", -1}, {"dy", 1}, {"capture", capture}});
    EXPECT_EQ(negative["content"][0]["text"], "invalid_params: 화면 좌표가 올바르지 않습니다.");
    // The helper keeps a limited number of images. After the zoom and these four screenshots the
    // first one is gone, and its id is refused just like one that never existed.
    for (int i = 0; i < 4; ++i) helper.tool("screenshot", {{"maxWidth", 100}});
    Json old = helper.tool("click", {{"x", 150}, {"y", 80}, {"capture", capture}});
    EXPECT_EQ(old["content"][0]["text"],
              "target_unavailable: 화면 이미지를 찾을 수 없습니다. screenshot을 다시 찍으세요.");
    Json unknown = helper.tool("click", {{"x", 1}, {"y", 1}, {"capture", "nope"}});
    EXPECT_EQ(unknown["content"][0]["text"],
              "target_unavailable: 화면 이미지를 찾을 수 없습니다. screenshot을 다시 찍으세요.");
    EXPECT_EQ(helper.process().logEntries("mouse").size(), before);
    EXPECT_EQ(helper.process().logEntries("scroll").size(), 0u);
}

TEST(McpProcess, LineProtocolKeepsCapturesOnlyWhenAsked) {
    HelperProcess helper(desktop());
    Json plain =
        helper.request({{"id", 1}, {"op", "screenshot"}, {"apps", {kNotes}}, {"maxWidth", 480}});
    ASSERT_EQ(plain["ok"], true);
    // On the line protocol an image is kept only on request, while the screenshot tool returns a
    // capture without being asked.
    EXPECT_FALSE(plain["result"].contains("capture"));
    Json kept = helper.request(
        {{"id", 2}, {"op", "screenshot"}, {"apps", {kNotes}}, {"maxWidth", 480}, {"keep", true}});
    ASSERT_EQ(kept["ok"], true);
    ASSERT_TRUE(kept["result"]["capture"].is_string());
    Json click = helper.request({{"id", 3},
                                 {"op", "click"},
                                 {"apps", {kNotes}},
                                 {"x", 100},
                                 {"y", 40},
                                 {"capture", kept["result"]["capture"]}});
    EXPECT_EQ(click["ok"], true) << click.dump();
    auto mouse = helper.logEntries("mouse");
    ASSERT_EQ(mouse.size(), 2u);
    // 480 pixels for 1920 points is a scale of 0.25, so (100, 40) becomes (400, 160).
    EXPECT_EQ(mouse[0]["x"], 400);  // a quarter pixel per point
    EXPECT_EQ(mouse[0]["y"], 160);
    Json badKeep =
        helper.request({{"id", 4}, {"op", "screenshot"}, {"apps", {kNotes}}, {"keep", 1}});
    // keep must be a boolean; the number 1 is refused and not read as true.
    EXPECT_EQ(badKeep["error"], "invalid_params: keep 값이 올바르지 않습니다.");
}

// How many levels a ui_tree result lists below its top nodes, following the first child.
int levels(const Json& nodes) {
    // Stops at a list that is empty or no array at all, so a failed request, whose nodes are null,
    // counts as 0 levels.
    int n = 0;
    for (const Json* at = &nodes; at->is_array() && !at->empty(); at = &(*at)[0]["children"]) ++n;
    return n;
}

TEST(McpProcess, TheTreeToolListsTwelveLevelsByDefaultTheLineProtocolSix) {
    // A chain of 20 nested groups under the application.
    Json scenario = desktop();
    // A reference into the scenario, so the groups added below are part of what both helpers are
    // started with.
    Json& elements = scenario["elements"];
    elements["a1"] = {{"AXRole", "AXApplication"}, {"AXChildren", {{"elements", {"g1"}}}}};
    // The chain ends at g20, deeper than both defaults, so the length of a result shows the depth
    // limit and not the end of the tree.
    for (int i = 1; i <= 20; ++i) {
        Json group{{"AXRole", "AXGroup"}, {"AXTitle", "level " + std::to_string(i)}};
        if (i < 20) group["AXChildren"] = {{"elements", {"g" + std::to_string(i + 1)}}};
        elements["g" + std::to_string(i)] = group;
    }
    HelperProcess mcp(scenario, {"--mcp", "--allow", kNotes});
    // Written out here because McpHelper starts on the plain desktop() and takes no other
    // scenario.
    auto rpc = [&mcp](const Json& message) {
        mcp.send(message);
        auto line = mcp.readLine();
        return line ? Json::parse(*line) : Json();
    };
    rpc({{"jsonrpc", "2.0"},
         {"id", 0},
         {"method", "initialize"},
         {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", Json::object()}}}});
    auto tree = [&rpc](const Json& arguments) {
        Json answer = rpc({{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", "ui_tree"}, {"arguments", arguments}}}});
        return answer["result"]["structuredContent"]["nodes"];
    };
    HelperProcess line(scenario, false);
    // Members in extra are merged over the request, so an empty object asks for the default depth.
    auto lineTree = [&line](const Json& extra) {
        Json request{{"id", 1}, {"op", "ui_tree"}, {"apps", {kNotes}}};
        request.update(extra);
        return line.request(request)["result"]["nodes"];
    };
    const int lineDefault = levels(lineTree(Json::object()));
    EXPECT_EQ(levels(tree(Json::object())), levels(lineTree({{"depth", 12}})));
    EXPECT_EQ(levels(tree({{"depth", 6}})), lineDefault);
    // The difference of 6 between depth 6 and the default also rules out two failed results, which
    // would both count 0 and pass a plain comparison.
    EXPECT_EQ(levels(tree({{"depth", 6}})) + 6, levels(tree(Json::object())));
    EXPECT_EQ(lineDefault, levels(lineTree({{"depth", 6}})));
}

TEST(McpProcess, AMarkedScreenshotWalksAsDeepAsTheTreeTool) {
    // A chain of 20 nested buttons in the window, each one a mark when it is walked.
    Json scenario = desktop();
    Json& elements = scenario["elements"];
    elements["a1"] = {{"AXRole", "AXApplication"}, {"AXChildren", {{"elements", {"g1"}}}}};
    for (int i = 1; i <= 20; ++i) {
        // Each button lies 5 points further right and down, from (105, 105) to (200, 200), and all
        // fit inside Notes' window. None is left out for its position, so the number of marks
        // depends only on the depth of the walk.
        Json button{{"AXRole", "AXButton"},
                    {"AXTitle", "level " + std::to_string(i)},
                    {"AXPosition", {{"point", {100 + 5 * i, 100 + 5 * i}}}},
                    {"AXSize", {{"size", {100, 40}}}},
                    {"actions", {"AXPress"}}};
        if (i < 20) button["AXChildren"] = {{"elements", {"g" + std::to_string(i + 1)}}};
        elements["g" + std::to_string(i)] = button;
    }
    HelperProcess mcp(scenario, {"--mcp", "--allow", kNotes});
    mcp.send({{"jsonrpc", "2.0"},
              {"id", 0},
              {"method", "initialize"},
              {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", Json::object()}}}});
    ASSERT_TRUE(mcp.readLine());
    mcp.send({{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "tools/call"},
              {"params", {{"name", "screenshot"}, {"arguments", {{"marks", true}}}}}});
    auto line = mcp.readLine();
    ASSERT_TRUE(line);
    const Json marks = Json::parse(*line)["result"]["structuredContent"]["marks"];

    HelperProcess plain(scenario, false);
    auto lineMarks = [&plain](const Json& extra) {
        Json request{{"id", 1}, {"op", "screenshot"}, {"apps", {kNotes}}, {"marks", true}};
        request.update(extra);
        return plain.request(request)["result"]["marks"];
    };
    ASSERT_TRUE(marks.is_array()) << line->substr(0, 300);
    // The tool's default must find as many buttons as the line protocol does at depth 12, and more
    // than that protocol finds by default.
    EXPECT_EQ(marks.size(), lineMarks({{"depth", 12}}).size());
    EXPECT_GT(marks.size(), lineMarks(Json::object()).size());
}

TEST(McpProcess, StatelessRevisionWithoutInitialize) {
    McpHelper helper;
    // Sent inside the params of each request, this takes the place of the handshake: the version
    // comes with every message and the server needs no earlier one.
    const Json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                    {"io.modelcontextprotocol/clientInfo", {{"name", "t"}, {"version", "1"}}},
                    {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
    Json discover = helper.call(1, "server/discover", {{"_meta", meta}});
    ASSERT_TRUE(discover.contains("result")) << discover.dump();
    const Json& d = discover["result"];
    EXPECT_EQ(d["resultType"], "complete");
    EXPECT_NE(std::find(d["supportedVersions"].begin(), d["supportedVersions"].end(), "2026-07-28"),
              d["supportedVersions"].end());
    EXPECT_TRUE(d["ttlMs"].is_number_integer());
    EXPECT_TRUE(d["cacheScope"] == "private" || d["cacheScope"] == "public");
    EXPECT_TRUE(d["capabilities"].contains("tools"));
    EXPECT_EQ(d["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "computer-helper-sim");
    Json list = helper.call(2, "tools/list", {{"_meta", meta}});
    EXPECT_EQ(list["result"]["resultType"], "complete");
    EXPECT_TRUE(list["result"]["ttlMs"].is_number_integer());
    EXPECT_TRUE(list["result"]["cacheScope"].is_string());
    // The same tools as through initialize.
    McpHelper legacy;
    // A second process does the handshake, so that the first stays without one for the last check
    // of this test.
    legacy.initialize();
    EXPECT_EQ(list["result"]["tools"], legacy.call(1, "tools/list")["result"]["tools"]);
    Json call = helper.call(3, "tools/call",
                            {{"name", "cursor"}, {"arguments", Json::object()}, {"_meta", meta}});
    EXPECT_EQ(call["result"]["resultType"], "complete") << call.dump();
    EXPECT_TRUE(call["result"].contains("structuredContent"));
    // A revision it does not speak is named, with the ones it does.
    Json future = meta;
    // Only the version differs from the envelope accepted above, so the refusal can only be due to
    // it.
    future["io.modelcontextprotocol/protocolVersion"] = "2099-01-01";
    Json refused = helper.call(4, "tools/list", {{"_meta", future}});
    EXPECT_EQ(errorCode(refused), -32022) << refused.dump();
    EXPECT_EQ(refused["error"]["data"]["requested"], "2099-01-01");
    EXPECT_TRUE(refused["error"]["data"]["supported"].is_array());
    // Without the envelope and without initialize, the older revisions' rule holds.
    EXPECT_EQ(errorCode(helper.call(5, "tools/list")), -32600);
}

// The arguments leave out the scenario path, which only the simulated helper gets and the test
// adds itself.
struct ArgumentCase {
    std::vector<std::string> args;
    const char* stderrHolds;
};

class McpCommandLine : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(McpCommandLine, RefusesToStartWithStatusTwoAndNothingOnStandardOutput) {
    // Both programs must refuse the same arguments with the same message, so each case runs on
    // both.
    const char* binaries[] = {simBinary(), productBinary()};
    for (const char* binary : binaries) {
        std::vector<std::string> args = GetParam().args;
        // Compares pointers, not text, so it relies on simBinary() returning the same pointer at
        // every call. args is a copy, because the parameter is shared by both rounds and must not
        // grow.
        if (binary == simBinary()) args.push_back("scenario.json");
        HelperProcess helper(HelperProcess::Command{binary, args});
        // No line at all may appear on standard output, since a client would read it as a protocol
        // message; the reason goes to standard error.
        EXPECT_EQ(helper.readLine(), std::nullopt) << binary;
        EXPECT_EQ(helper.wait(), 2) << binary;
        std::string err = helper.stderrText();
        EXPECT_NE(err.find(GetParam().stderrHolds), std::string::npos) << binary << ": " << err;
    }
}

// Covers --mcp without its list, the list without --mcp, an empty list, a list with an empty id
// between two commas, and the option given twice, which is refused even though both values are
// equal.
INSTANTIATE_TEST_SUITE_P(
    Arguments, McpCommandLine,
    ::testing::Values(
        ArgumentCase{{"--mcp"}, "--mcp needs --allow ID[,ID...]"},
        ArgumentCase{{"--allow", kNotes}, "--allow is an option of --mcp"},
        ArgumentCase{{"--mcp", "--allow", ""}, "invalid_params: 앱 허용 목록이 올바르지 않습니다."},
        ArgumentCase{{"--mcp", "--allow", "a,,b"},
                     "invalid_params: 앱 허용 목록이 올바르지 않습니다."},
        ArgumentCase{{"--mcp", "--allow", kNotes, "--allow", kNotes}, "--allow given twice"}));

}  // namespace
}  // namespace ch::testing
