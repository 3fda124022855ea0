// The request channel as a controller sees it: start-up, line handling, exit.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "helper_process.h"

namespace ch::testing {
namespace {

// The answers are compared as text, so key order and spacing matter. With a null id, the answer's
// position in the output is the one way to match it to its line.
constexpr const char* kInvalidRequest =
    R"({"error":"invalid_request: 올바른 JSON 요청과 숫자 id가 필요합니다.","id":null,"ok":false})";

// The input stays open until wait() returns, so the exit has to come from quit and not from the
// end of input. The id 2.0 comes back as 2.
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

// One write carries five lines. The unknown op keeps its id, the CR before the LF is dropped, and
// the empty third line gets an answer of its own.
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
    // Bytes written before the exit stay readable in the pipe, so an answer to id 5 would still
    // show up here.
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
    // The limit is 1048576 bytes. The head has 34 and the tail 2, so 1048540 fill characters make
    // a line of exactly that size.
    std::string exact = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 1048576u);
    // With the CR there are 1048577 bytes before the LF, yet the line is accepted: the line end
    // does not count.
    helper.write(exact + "\r\n");
    EXPECT_EQ(helper.readLine(),
              R"({"id":3,"ok":true,"result":{"accessibility":false,"screen":false}})");
    // One fill character more. The line is still well-formed JSON with a good id, so its length
    // alone explains the refusal.
    std::string over = head + std::string(1048577 - head.size() - tail.size(), 'x') + tail;
    helper.write(over + "\n");
    EXPECT_EQ(helper.readLine(), kInvalidRequest);
    // A huge line is answered without being kept, and the reader goes on.
    helper.write(std::string(8 * 1048576, '[') + "\n{\"id\":4,\"op\":\"permissions\"}\n");
    EXPECT_EQ(helper.readLine(), kInvalidRequest);
    EXPECT_EQ(helper.readLine(),
              R"({"id":4,"ok":true,"result":{"accessibility":false,"screen":false}})");
}

// Mended text would be obeyed as the controller never sent it: a line that is not UTF-8 is
// no JSON text, and is refused whole, whatever it asks; the reader goes on.
TEST(Channel, InvalidUtf8RefusesTheWholeLine) {
    HelperProcess helper(Json::object(), false);
    for (const char* line :
         {"{\"id\":5,\"op\":\"x\xff\"}\n", "{\"id\":6,\"op\":\"quit\",\"x\":\"\xc3\"}\n",
          "{\"id\":7,\"op\":\"quit\"}\xed\xa0\x80\n"}) {
        helper.write(line);
        EXPECT_EQ(helper.readLine(), kInvalidRequest) << line;
    }
    helper.write("{\"id\":8,\"op\":\"permissions\"}\n");
    EXPECT_EQ(helper.readLine(),
              R"({"id":8,"ok":true,"result":{"accessibility":false,"screen":false}})");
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

TEST(Channel, NulByteMakesTheWholeLineInvalidAndNothingBeforeItIsObeyed) {
    HelperProcess helper(Json::object(), false);
    // The length is given because a string built from a plain literal would end at the NUL: 20
    // bytes, the NUL, 21 bytes and the LF make 43. Had quit been obeyed, id 11 would get no
    // answer.
    helper.write(std::string("{\"id\":9,\"op\":\"quit\"}\0{\"id\":10,\"op\":\"apps\"}\n", 43) +
                 "{\"id\":11,\"op\":\"permissions\"}\n");
    EXPECT_EQ(helper.readLine(), kInvalidRequest);
    EXPECT_EQ(helper.readLine(),
              R"({"id":11,"ok":true,"result":{"accessibility":false,"screen":false}})");
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
}

TEST(Channel, NonBlockingOutputReadSlowlyKeepsEveryAnswerWhole) {
    // A reader that goes away would otherwise end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    HelperProcess helper(Json::object(), false, {.nonBlockingOutput = true});
    constexpr int kCount = 3000;
    // The requests come to 91890 bytes, more than the 64 KiB a Linux pipe holds by default.
    // Written from the reading thread they could block both sides for good. The threads can share
    // the helper because write and readLine change different members.
    std::thread writer([&helper] {
        std::string all;
        for (int i = 0; i < kCount; ++i) {
            all += "{\"id\":" + std::to_string(i) + ",\"op\":\"permissions\"}\n";
        }
        try {
            helper.write(all);
        } catch (const std::exception&) {
            // The helper ended early; the reading side reports what went missing.
        }
    });
    int good = 0;
    for (int i = 0; i < kCount; ++i) {
        // Pauses let the helper fill the pipe and meet a full one.
        if (i % 300 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        auto line = helper.readLine(std::chrono::seconds(3));
        if (!line) break;
        const std::string expected =
            "{\"id\":" + std::to_string(i) +
            R"(,"ok":true,"result":{"accessibility":false,"screen":false}})";
        EXPECT_EQ(*line, expected);
        if (*line != expected) break;
        ++good;
    }
    EXPECT_EQ(good, kCount);
    // After an early break the writer may still be blocked on a full pipe. Killing the helper
    // closes the reading end, so the write fails and join can return.
    helper.signal(SIGKILL);
    writer.join();
}

// open returns the lowest free descriptor. With 1 closed, the log file could get that number and
// the answers would be mixed into it, which the entry count below would show.
TEST(Channel, ClosedStandardOutputIsNotTakenByAFileTheHelperOpens) {
    HelperProcess helper(Json::object(), true, {.closeOutput = true});
    helper.send({{"id", 1}, {"op", "request_permission"}, {"kind", "screen"}});
    helper.send({{"id", 2}, {"op", "quit"}});
    EXPECT_EQ(helper.wait(), 0);
    // Only effects reach the log; the answers went to the closed output's stand-in.
    auto entries = helper.logEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["kind"], "request");
}

// Nesting deep enough to have overflowed the loader's stack, as one attribute value.
std::string deeplyNested(const std::string& open, const std::string& close, int depth) {
    // For "[", "]" and depth 2 the result is {"elements":{"a":{"AXValue":[[1]]}}}.
    std::string text = R"({"elements":{"a":{"AXValue":)";
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text + "}}}";
}

TEST(Channel, BadScenarioExitsTwoWithOneLineOnStandardError) {
    // The first two texts contain a NUL and state their length so that it reaches the file: 2 + 1
    // + 7 = 10 and 11 + 1 = 12.
    const std::vector<std::string> scenarios = {
        std::string("{}\0garbage", 10),
        std::string("{\"apps\":[]}\0", 12),
        deeplyNested("[", "]", 30000),
        deeplyNested(R"({"delayMs":1,"value":)", "}", 50000),
        "not json",
        "[1,2]",
        R"({"apps":[{"name":"no pid"}]})",
        R"({"windows":[{"pid":1,"frame":[0,0,1]}]})",
        R"({"osVersion":14})",
        R"({"elements":{"a":{"AXTitle":{"bogus":1}}}})",
        R"({"windows":[{"pid":1,"frame":[0,0,1,1],"color":"blue"}]})"};
    for (const auto& text : scenarios) {
        HelperProcess writer(Json::object(), false);  // only for a temporary directory
        // The file lives in writer's directory, which writer's destructor removes, so writer has
        // to outlive helper.
        std::string path = writer.dir() + "/bad.json";
        FILE* f = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        HelperProcess helper(HelperProcess::Command{simBinary(), {path}});
        EXPECT_EQ(helper.wait(), 2) << text.substr(0, 80);
        std::string err = helper.stderrText();
        // For an empty text both sides of the line-feed check below would be npos and match, so
        // emptiness is ruled out first.
        EXPECT_FALSE(err.empty()) << text.substr(0, 80);
        EXPECT_EQ(err.find('\n'), err.size() - 1) << text.substr(0, 80) << ": " << err;
        EXPECT_EQ(helper.readLine(std::chrono::milliseconds(50)), std::nullopt);
    }
    HelperProcess missing(HelperProcess::Command{simBinary(), {"/nonexistent/scenario.json"}});
    EXPECT_EQ(missing.wait(), 2);
    HelperProcess noArgument(HelperProcess::Command{simBinary(), {}});
    EXPECT_EQ(noArgument.wait(), 2);
}

}  // namespace
}  // namespace ch::testing
