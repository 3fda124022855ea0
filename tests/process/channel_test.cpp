// The request channel as a controller sees it: start-up, line handling, exit.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "helper_process.h"

namespace ch::testing {
namespace {

constexpr const char* kInvalidRequest =
    R"({"error":"invalid_request: 올바른 JSON 요청과 숫자 id가 필요합니다.","id":null,"ok":false})";

TEST(Channel, PermissionsThenQuitOnAnEmptyDesktop) {
    HelperProcess helper(Json::object(), false);
    helper.write("{\"id\":1,\"op\":\"permissions\"}\n{\"id\":2.0,\"op\":\"quit\"}\n");
    EXPECT_EQ(helper.readLine(),
              R"({"id":1,"ok":true,"result":{"accessibility":false,"screen":false}})");
    EXPECT_EQ(helper.readLine(), R"({"id":2,"ok":true,"result":{"ok":true}})");
    EXPECT_EQ(helper.wait(), 0);
}

TEST(Channel, InputClosedAtOnceWritesNothingAndExitsZero) {
    HelperProcess helper(Json::object(), false);
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.readLine(std::chrono::milliseconds(100)), std::nullopt);
}

TEST(Channel, BurstIsAnsweredInOrderAndLinesAfterQuitAreNotRead) {
    HelperProcess helper(Json::object(), false);
    helper.write(
        "{\"id\":1,\"op\":\"nope\"}\n{\"id\":2,\"op\":\"permissions\"}\r\n"
        "\n{\"id\":4,\"op\":\"quit\"}\n{\"id\":5,\"op\":\"permissions\"}\n");
    EXPECT_EQ(helper.readLine(),
              R"({"error":"unknown_op: 지원하지 않는 명령입니다.","id":1,"ok":false})");
    EXPECT_EQ(helper.readLine(),
              R"({"id":2,"ok":true,"result":{"accessibility":false,"screen":false}})");
    EXPECT_EQ(helper.readLine(), kInvalidRequest);
    EXPECT_EQ(helper.readLine(), R"({"id":4,"ok":true,"result":{"ok":true}})");
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.readLine(std::chrono::milliseconds(100)), std::nullopt);
}

TEST(Channel, LastLineWithoutLineFeedIsAnswered) {
    HelperProcess helper(Json::object(), false);
    helper.write("{\"id\":7,\"op\":\"permissions\"}");
    helper.closeInput();
    EXPECT_EQ(helper.readLine(),
              R"({"id":7,"ok":true,"result":{"accessibility":false,"screen":false}})");
    EXPECT_EQ(helper.wait(), 0);
}

TEST(Channel, LineLengthLimitIsCountedInBytesBeforeParsing) {
    HelperProcess helper(Json::object(), false);
    const std::string head = "{\"id\":3,\"op\":\"permissions\",\"pad\":\"";
    const std::string tail = "\"}";
    std::string exact = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 1048576u);
    helper.write(exact + "\r\n");
    EXPECT_EQ(helper.readLine(),
              R"({"id":3,"ok":true,"result":{"accessibility":false,"screen":false}})");
    std::string over = head + std::string(1048577 - head.size() - tail.size(), 'x') + tail;
    helper.write(over + "\n");
    EXPECT_EQ(helper.readLine(), kInvalidRequest);
    // A huge line is answered without being kept, and the reader goes on.
    helper.write(std::string(8 * 1048576, '[') + "\n{\"id\":4,\"op\":\"permissions\"}\n");
    EXPECT_EQ(helper.readLine(), kInvalidRequest);
    EXPECT_EQ(helper.readLine(),
              R"({"id":4,"ok":true,"result":{"accessibility":false,"screen":false}})");
}

TEST(Channel, InvalidUtf8IsReplacedNotRejected) {
    HelperProcess helper(Json::object(), false);
    helper.write("{\"id\":5,\"op\":\"x\xff\"}\n");
    EXPECT_EQ(helper.readLine(),
              R"({"error":"unknown_op: 지원하지 않는 명령입니다.","id":5,"ok":false})");
}

TEST(Channel, InputClosedDuringASlowRequestStillAnswersIt) {
    Json scenario = {{"permissions", {{"screen", true}}},
                     {"apps", {{{"pid", 10}, {"bundleId", "com.example.a"}}}},
                     {"displays", {{{"frame", {0, 0, 100, 100}}}}},
                     {"windows", {{{"pid", 10}, {"frame", {0, 0, 50, 50}}}}},
                     {"capture", {{"contentDelayMs", 300}}}};
    HelperProcess helper(scenario, false);
    helper.send({{"id", 1}, {"op", "screenshot"}, {"apps", {"com.example.a"}}});
    helper.closeInput();
    auto line = helper.readLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(Json::parse(*line)["id"], 1);
    EXPECT_EQ(helper.wait(), 0);
}

TEST(Channel, BadScenarioExitsTwoWithOneLineOnStandardError) {
    const std::vector<std::string> scenarios = {
        "not json",
        "[1,2]",
        R"({"apps":[{"name":"no pid"}]})",
        R"({"windows":[{"pid":1,"frame":[0,0,1]}]})",
        R"({"osVersion":14})",
        R"({"elements":{"a":{"AXTitle":{"bogus":1}}}})",
        R"({"windows":[{"pid":1,"frame":[0,0,1,1],"color":"blue"}]})"};
    for (const auto& text : scenarios) {
        HelperProcess writer(Json::object(), false);  // only for a temporary directory
        std::string path = writer.dir() + "/bad.json";
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        HelperProcess helper(HelperProcess::Command{simBinary(), {path}});
        EXPECT_EQ(helper.wait(), 2) << text;
        std::string err = helper.stderrText();
        EXPECT_FALSE(err.empty()) << text;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << text << ": " << err;
        EXPECT_EQ(helper.readLine(std::chrono::milliseconds(50)), std::nullopt);
    }
    HelperProcess missing(HelperProcess::Command{simBinary(), {"/nonexistent/scenario.json"}});
    EXPECT_EQ(missing.wait(), 2);
    HelperProcess noArgument(HelperProcess::Command{simBinary(), {}});
    EXPECT_EQ(noArgument.wait(), 2);
}

TEST(Channel, ProductBinaryWithoutADisplayServesAnEmptyDesktop) {
    // Whatever display the machine happens to have must not leak into this test.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    HelperProcess helper(HelperProcess::Command{productBinary(), {}});
    EXPECT_EQ(helper.request({{"id", 1}, {"op", "permissions"}}).dump(),
              R"({"id":1,"ok":true,"result":{"accessibility":false,"screen":false}})");
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
}  // namespace ch::testing
