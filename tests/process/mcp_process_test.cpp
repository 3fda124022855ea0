// The MCP server mode of the simulated helper, driven through pipes as an agent's client
// would: the lifecycle, the JSON-RPC errors, the tools and the fixed allow list.

#include <gtest/gtest.h>
#include <signal.h>

#include "helper_process.h"

namespace ch::testing {
namespace {

constexpr const char* kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
constexpr const char* kNotes = "com.example.notes";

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
    explicit McpHelper(const std::string& allow = kNotes)
        : process_(desktop(), {"--mcp", "--allow", allow}) {}

    // The next message; fails the test when it is not one JSON-RPC 2.0 object.
    Json next() {
        auto line = process_.readLine();
        if (!line) {
            ADD_FAILURE() << "no message";
            return Json();
        }
        Json message = Json::parse(*line, nullptr, false);
        EXPECT_TRUE(message.is_object()) << *line;
        if (message.is_object()) {
            EXPECT_EQ(message.value("jsonrpc", ""), "2.0") << *line;
        }
        return message;
    }
    Json raw(const std::string& line) {
        process_.write(line + "\n");
        return next();
    }
    Json call(const Json& id, const std::string& method, const Json& params = nullptr) {
        Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) message["params"] = params;
        return raw(message.dump());
    }
    void notify(const std::string& method) {
        process_.write(Json{{"jsonrpc", "2.0"}, {"method", method}}.dump() + "\n");
    }
    Json initialize(const std::string& version = "2025-06-18") {
        Json answer = call(0, "initialize",
                           {{"protocolVersion", version},
                            {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
        notify("notifications/initialized");
        return answer;
    }
    // The result of a tools/call; fails the test on a JSON-RPC error.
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

int errorCode(const Json& answer) {
    return answer.contains("error") ? answer["error"].value("code", 0) : 0;
}

TEST(McpProcess, JsonRpcErrorsAnswerAndTheSessionGoesOn) {
    McpHelper helper;
    // Before initialize: ping is allowed, anything else is refused.
    EXPECT_EQ(helper.call(1, "ping")["result"], Json::object());
    Json early = helper.call(2, "tools/list");
    EXPECT_EQ(errorCode(early), -32600) << early.dump();
    EXPECT_EQ(early["id"], 2);
    EXPECT_EQ(errorCode(helper.call("early", "tools/call", {{"name", "apps"}})), -32600);
    EXPECT_EQ(helper.initialize()["result"]["protocolVersion"], "2025-06-18");

    struct Case {
        const char* what;
        std::string line;
        int code;
        Json id;
    };
    auto callLine = [](const Json& params) {
        return Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", params}}
            .dump();
    };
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
        {"arguments not an object", callLine({{"name", "apps"}, {"arguments", {1, 2}}}), -32602, 7},
        {"coordinate a string",
         callLine({{"name", "click"}, {"arguments", {{"x", "1"}, {"y", 2}}}}), -32602, 7},
        {"coordinate missing", callLine({{"name", "click"}, {"arguments", {{"x", 1}}}}), -32602, 7},
        {"count out of range",
         callLine({{"name", "click"}, {"arguments", {{"x", 1}, {"y", 2}, {"count", 3}}}}), -32602,
         7},
        {"button not in the list",
         callLine({{"name", "click"}, {"arguments", {{"x", 1}, {"y", 2}, {"button", "middle"}}}}),
         -32602, 7},
        {"keys not a list", callLine({{"name", "key"}, {"arguments", {{"keys", "ctrl+s"}}}}),
         -32602, 7},
        {"a key not a string", callLine({{"name", "key"}, {"arguments", {{"keys", {"ctrl", 1}}}}}),
         -32602, 7},
        {"text a number", callLine({{"name", "type"}, {"arguments", {{"text", 5}}}}), -32602, 7},
        {"maxWidth a fraction",
         callLine({{"name", "screenshot"}, {"arguments", {{"maxWidth", 2.5}}}}), -32602, 7},
    };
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
    EXPECT_EQ(helper.call(10, "ping")["id"], 10);
    helper.process().closeInput();
    EXPECT_EQ(helper.process().wait(), 0);
}

TEST(McpProcess, VersionNegotiationAndToolDescriptions) {
    struct Case {
        const char* asked;
        const char* answered;
        bool structured;
    };
    const Case cases[] = {{"2025-06-18", "2025-06-18", true},
                          {"2025-03-26", "2025-03-26", false},
                          {"2024-11-05", "2024-11-05", false},
                          {"2099-01-01", "2025-06-18", true}};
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
            EXPECT_FALSE(t["inputSchema"]["properties"].contains("apps")) << t.dump();
            EXPECT_FALSE(t.value("description", "").empty()) << t.dump();
            EXPECT_TRUE(t["annotations"]["readOnlyHint"].is_boolean()) << t.dump();
            bool readOnly = t["annotations"]["readOnlyHint"];
            bool observes = t["name"] == "apps" || t["name"] == "focused" ||
                            t["name"] == "cursor" || t["name"] == "screenshot" ||
                            t["name"] == "zoom" || t["name"] == "ui_tree" ||
                            t["name"] == "permissions";
            EXPECT_EQ(readOnly, observes) << t["name"];
            // Structured results exist only from 2025-06-18 on, and only for map results.
            EXPECT_EQ(t.contains("outputSchema"), c.structured && t["name"] != "apps")
                << c.asked << " " << t["name"];
        }
        const std::vector<std::string> expected = {
            "apps",    "focused",  "cursor", "screenshot",  "zoom",
            "ui_tree", "activate", "click",  "scroll",      "type",
            "key",     "hold",     "mouse",  "permissions", "request_permission"};
        EXPECT_EQ(names, expected) << c.asked;
    }
}

TEST(McpProcess, ToolCallsRunTheOperationsWithTheSessionsAllowList) {
    McpHelper helper;
    helper.initialize();
    // The panel shows from the start of the session.
    auto panel = helper.process().logEntries("panel");
    ASSERT_EQ(panel.size(), 1u);
    EXPECT_EQ(panel[0]["visible"], true);

    Json apps = helper.tool("apps");
    EXPECT_FALSE(apps.contains("isError"));
    EXPECT_FALSE(apps.contains("structuredContent"));
    Json listed = Json::parse(apps["content"][0]["text"].get<std::string>());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], kNotes);

    Json click = helper.tool("click", {{"x", 200}, {"y", 150}, {"count", 2}});
    EXPECT_EQ(click["structuredContent"], (Json{{"ok", true}})) << click.dump();
    EXPECT_EQ(helper.process().logEntries("mouse").size(), 4u);  // two presses, two releases

    Json shot = helper.tool("screenshot", {{"maxWidth", 200}});
    ASSERT_EQ(shot["content"].size(), 2u) << shot.dump().substr(0, 300);
    EXPECT_EQ(shot["content"][0]["type"], "image");
    EXPECT_EQ(shot["content"][0]["mimeType"], "image/png");
    EXPECT_EQ(shot["content"][0]["data"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);
    Json geometry = Json::parse(shot["content"][1]["text"].get<std::string>());
    EXPECT_EQ(geometry, shot["structuredContent"]);
    EXPECT_EQ(geometry["width"], 200);
    EXPECT_EQ(geometry["height"], 113);  // the display of the window, 1920 x 1080, scaled
    EXPECT_EQ(geometry["origin"], (Json{{"x", 0.0}, {"y", 0.0}}));
    EXPECT_FALSE(geometry.contains("png"));

    // The model cannot widen the allow list: its `apps` is replaced by the session's.
    Json widened =
        helper.tool("activate", {{"app", "com.example.mail"}, {"apps", {"com.example.mail"}}});
    EXPECT_EQ(widened["isError"], true);
    EXPECT_EQ(widened["content"][0]["text"], "not_allowed: 허용되지 않은 앱입니다: Mail");
    EXPECT_TRUE(helper.process().logEntries("activate").empty());
    // The helper's own parameter checks answer with their exact text.
    Json badKeys = helper.tool("key", {{"keys", {"shift"}}});
    EXPECT_EQ(badKeys["isError"], true);
    EXPECT_EQ(badKeys["content"][0]["text"], "invalid_params: 지원하지 않는 키 조합입니다.");
}

TEST(McpProcess, StopFailsEveryActingToolForTheRestOfTheSession) {
    McpHelper helper;
    helper.initialize();
    helper.process().signal(SIGUSR1);
    Json note = helper.next();
    EXPECT_EQ(note["method"], "notifications/message");
    EXPECT_EQ(note["params"]["level"], "warning");
    EXPECT_EQ(note["params"]["data"], kStopped);
    EXPECT_FALSE(note.contains("id"));

    const Json acting[] = {
        {{"name", "screenshot"}, {"arguments", Json::object()}},
        {{"name", "ui_tree"}, {"arguments", Json::object()}},
        {{"name", "activate"}, {"arguments", {{"app", kNotes}}}},
        {{"name", "click"}, {"arguments", {{"x", 200}, {"y", 200}}}},
        {{"name", "scroll"}, {"arguments", {{"x", 200}, {"y", 200}, {"dy", 3}}}},
        {{"name", "type"}, {"arguments", {{"text", "a"}}}},
        {{"name", "key"}, {"arguments", {{"keys", {"enter"}}}}},
    };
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
    EXPECT_TRUE(helper.call(3, "logging/setLevel", {{"level", "error"}}).contains("result"));
    EXPECT_EQ(errorCode(helper.call(4, "logging/setLevel", {{"level", "loud"}})), -32602);
}

struct ArgumentCase {
    std::vector<std::string> args;
    const char* stderrHolds;
};

class McpCommandLine : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(McpCommandLine, RefusesToStartWithStatusTwoAndNothingOnStandardOutput) {
    const char* binaries[] = {simBinary(), productBinary()};
    for (const char* binary : binaries) {
        std::vector<std::string> args = GetParam().args;
        if (binary == simBinary()) args.push_back("scenario.json");
        HelperProcess helper(HelperProcess::Command{binary, args});
        EXPECT_EQ(helper.readLine(), std::nullopt) << binary;
        EXPECT_EQ(helper.wait(), 2) << binary;
        std::string err = helper.stderrText();
        EXPECT_NE(err.find(GetParam().stderrHolds), std::string::npos) << binary << ": " << err;
    }
}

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
