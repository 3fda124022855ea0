// The screenshot command as a controller sees it: one line holding the whole picture, and
// Stop pressed while a display is being captured.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "helper_process.h"

namespace ch::testing {
namespace {

Json desktop(const Json& capture = Json::object()) {
    return {{"permissions", {{"screen", true}}},
            {"apps", {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}}}},
            {"displays", {{{"frame", {0, 0, 1920, 1080}}, {"visibleFrame", {0, 25, 1920, 1055}}}}},
            {"windows", {{{"pid", 101}, {"frame", {100, 80, 800, 600}}, {"color", "#3366ff"}}}},
            {"capture", capture}};
}

const Json kShot = {{"id", 3}, {"op", "screenshot"}, {"apps", {"com.example.notes"}}};

TEST(ScreenshotProcess, AnswersWithOneLineHoldingTheWholePicture) {
    HelperProcess helper(desktop(), false);
    helper.send(kShot);
    auto line = helper.readLine();
    ASSERT_TRUE(line.has_value());
    // Every "/" of the base64 text is escaped on the wire.
    for (size_t i = line->find('/'); i != std::string::npos; i = line->find('/', i + 1)) {
        ASSERT_GT(i, 0u);
        ASSERT_EQ((*line)[i - 1], '\\') << "bare slash at " << i;
    }
    Json response = Json::parse(*line);
    ASSERT_EQ(response.value("ok", false), true) << *line;
    const Json& result = response["result"];
    EXPECT_EQ(result["width"], 1280);
    EXPECT_EQ(result["height"], 720);
    EXPECT_EQ(result["origin"], (Json{{"x", 0}, {"y", 0}}));
    const std::string png = result["png"].get<std::string>();
    // Base64 of a PNG file starts with its signature.
    EXPECT_EQ(png.rfind("iVBORw0KGgo", 0), 0u);
    EXPECT_EQ(png.size() % 4, 0u);
    EXPECT_NE(line->find(R"("scale":0.6666666666666666)"), std::string::npos) << *line;
}

TEST(ScreenshotProcess, StopDuringTheOnlyCaptureSpoilsThePictureAndLatches) {
    HelperProcess helper(desktop({{"delayMs", 1500}}));
    // The helper is serving requests once it has answered one.
    ASSERT_EQ(helper.request({{"id", 1}, {"op", "permissions"}}).value("ok", false), true);
    helper.send(kShot);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    helper.signal(SIGUSR1);
    EXPECT_EQ(helper.readLine(), R"({"event":"stop"})");
    EXPECT_EQ(helper.readLine(),
              R"({"error":"capture_failed: 화면 이미지를 만들 수 없습니다.","id":3,"ok":false})");
    EXPECT_EQ(helper.logEntries("stop").size(), 1u);
    // The latch now refuses the next capture at the dispatcher's gate.
    Json again = kShot;
    again["id"] = 4;
    EXPECT_EQ(helper.request(again).value("error", std::string()),
              "stopped: 사용자가 컴퓨터 제어를 중지했습니다.");
}

}  // namespace
}  // namespace ch::testing
