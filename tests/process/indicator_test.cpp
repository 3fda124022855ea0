// The panel and the Stop button as a controller sees them, through the simulated helper's
// effect log.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "helper_process.h"

namespace ch::testing {
namespace {

constexpr const char* kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
constexpr double kPanelWidth = 240;  // the simulated panel's size
constexpr double kPanelHeight = 36;

// One app, Notes, is in front with one window, a root element and a focused text field; the
// queries in the tests below look for exactly these. mainDisplay is an index into displays, or
// null for no main screen.
Json desktopWith(const Json& displays, const Json& mainDisplay = 0) {
    return {
        {"permissions", {{"accessibility", true}, {"screen", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101},
           {"bundleId", "com.example.notes"},
           {"name", "Notes"},
           {"root", "a1"},
           {"focus", "f1"}}}},
        {"elements", {{"a1", {{"AXRole", "AXApplication"}}}, {"f1", {{"AXRole", "AXTextField"}}}}},
        {"windows", {{{"pid", 101}, {"frame", {100, 100, 400, 300}}}}},
        {"displays", displays},
        {"mainDisplay", mainDisplay}};
}

// Reports a failed answer with its full text but lets the test go on. An answer without "ok"
// counts as failed.
Json ok(const Json& response) {
    EXPECT_TRUE(response.value("ok", false)) << response.dump();
    return response.value("result", Json());
}

// Walks the latch through its states: a press of Stop sets it, turning the indicator off leaves it
// set, and turning it on clears it. The panel log should then read shown, hidden by Stop, hidden
// by "off", shown.
TEST(IndicatorProcess, StopLatchesActionCommandsUntilIndicatorIsOnAgain) {
    HelperProcess helper(desktopWith({{{"frame", {0, 0, 1920, 1080}}}}));
    ok(helper.request({{"id", 1}, {"op", "indicator"}, {"on", true}}));
    helper.signal(SIGUSR1);
    EXPECT_EQ(helper.readLine(), R"({"event":"stop"})");

    // The log is read after the event line has arrived, and the checks rely on the hide and the
    // stop being logged by then.
    auto panel = helper.logEntries("panel");
    ASSERT_EQ(panel.size(), 2u);
    EXPECT_EQ(panel[0]["visible"], true);
    EXPECT_EQ(panel[1]["visible"], false);
    EXPECT_EQ(helper.logEntries("stop").size(), 1u);

    const Json apps = {"com.example.notes"};
    const Json actions[] = {
        {{"op", "screenshot"}},
        {{"op", "ui_tree"}},
        {{"op", "activate"}, {"app", "com.example.notes"}},
        {{"op", "click"}, {"x", 200}, {"y", 200}},
        {{"op", "scroll"}, {"x", 200}, {"y", 200}, {"dy", 5}},
        {{"op", "type"}, {"text", "a"}},
        {{"op", "key"}, {"keys", {"enter"}}},
    };
    // The seven actions take ids 11 to 17 in the first round and 18 to 24 in the second, clear of
    // the single-digit ids written out by hand.
    int id = 10;
    auto refusedWhileStopped = [&] {
        for (Json request : actions) {
            request["id"] = ++id;
            request["apps"] = apps;
            Json response = helper.request(request);
            EXPECT_EQ(response.value("error", ""), kStopped) << request.dump();
        }
    };
    refusedWhileStopped();
    // Queries and the indicator itself keep working.
    EXPECT_EQ(ok(helper.request({{"id", 2}, {"op", "apps"}})).size(), 1u);
    EXPECT_EQ(ok(helper.request({{"id", 3}, {"op", "focused"}}))["element"]["role"], "AXTextField");
    EXPECT_EQ(ok(helper.request({{"id", 4}, {"op", "permissions"}}))["accessibility"], true);
    // Hiding the panel must not count as consent to go on, so the same seven actions are refused
    // again after it.
    ok(helper.request({{"id", 5}, {"op", "indicator"}, {"on", false}}));
    refusedWhileStopped();

    ok(helper.request({{"id", 6}, {"op", "indicator"}, {"on", true}}));
    EXPECT_EQ(
        ok(helper.request({{"id", 7}, {"op", "ui_tree"}, {"apps", apps}}))["nodes"][0]["role"],
        "AXApplication");
    EXPECT_EQ(ok(helper.request(
                  {{"id", 8}, {"op", "activate"}, {"apps", apps}, {"app", "com.example.notes"}})),
              (Json{{"ok", true}}));

    panel = helper.logEntries("panel");
    ASSERT_EQ(panel.size(), 4u);
    EXPECT_EQ(panel[2]["visible"], false);  // the hide of "on": false is logged too
    EXPECT_EQ(panel[3]["visible"], true);
    // Stop again: one more event line, whether or not the panel shows.
    helper.signal(SIGUSR1);
    EXPECT_EQ(helper.readLine(), R"({"event":"stop"})");
    helper.signal(SIGUSR1);
    // This press comes while the latch is already set and the panel hidden, and still has to give
    // its own line.
    EXPECT_EQ(helper.readLine(), R"({"event":"stop"})");
    EXPECT_EQ(helper.request({{"id", 9}, {"op", "ui_tree"}, {"apps", apps}}).value("error", ""),
              kStopped);
}

// The left edge is the visible frame's right edge minus the panel's width and 12, and the top is
// the frame's top plus 12. For the first case that is 50 + 1000 - 240 - 12 = 798 and 30 + 12 = 42.
TEST(IndicatorProcess, PanelSitsTwelvePointsInsideTheTopRightOfTheVisibleFrame) {
    // The visible frames differ from the full frames so that using the wrong one shows: here the
    // full frame would give y = -188 instead of -163.
    const Json side = {{"frame", {1920, -200, 1280, 800}},
                       {"visibleFrame", {1920, -175, 1280, 760}}};
    const Json offset = {{"frame", {0, 0, 1920, 1080}}, {"visibleFrame", {50, 30, 1000, 700}}};
    struct Case {
        const char* name;
        Json displays;
        Json mainDisplay;
        double x, y;
    };
    const Case cases[] = {
        {"main screen", {offset}, 0, 1050 - kPanelWidth - 12, 30 + 12},
        {"main screen is the second", {offset, side}, 1, 3200 - kPanelWidth - 12, -175 + 12},
        {"no main screen: the first", {side, offset}, nullptr, 3200 - kPanelWidth - 12, -175 + 12},
    };
    for (const auto& c : cases) {
        HelperProcess helper(desktopWith(c.displays, c.mainDisplay));
        ok(helper.request({{"id", 1}, {"op", "indicator"}, {"on", true}}));
        // Turning the indicator on while it is on logs the panel a second time, at the same place.
        ok(helper.request({{"id", 2}, {"op", "indicator"}, {"on", true}}));
        auto panel = helper.logEntries("panel");
        ASSERT_EQ(panel.size(), 2u) << c.name;
        for (const Json& entry : panel) {
            EXPECT_EQ(entry["visible"], true) << c.name;
            EXPECT_EQ(entry["x"], c.x) << c.name;
            EXPECT_EQ(entry["y"], c.y) << c.name;
            EXPECT_EQ(entry["width"], kPanelWidth) << c.name;
            EXPECT_EQ(entry["height"], kPanelHeight) << c.name;
        }
    }
}

// True once the process shows both button signals blocked: from then on a press is kept.
bool buttonSignalsBlocked(int pid) {
    // The SigBlk line holds the blocked signals as a hexadecimal mask in which signal n is bit n -
    // 1. Where SIGUSR1 is 10 and SIGUSR2 is 12, the two bits together are 0xa00.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        // The prefix "SigBlk:" is seven characters long, and stoull skips the white space after
        // it.
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long buttons = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGUSR2 - 1));
        return (mask & buttons) == buttons;
    }
    // Also the result when the status file cannot be opened, so the caller just keeps polling.
    return false;
}

TEST(IndicatorProcess, StopPressedDuringStartUpIsLatchedAndReported) {
    for (int run = 0; run < 10; ++run) {
        HelperProcess helper(desktopWith({{{"frame", {0, 0, 1920, 1080}}}}));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Before the signals are blocked, SIGUSR1 would by default end the process; once blocked,
        // it stays pending until the helper takes it. The short sleep places the press as early in
        // the start-up as possible, and ten runs vary the moment.
        while (!buttonSignalsBlocked(helper.pid()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The loop also ends at its deadline, so the state is checked once more before pressing.
        ASSERT_TRUE(buttonSignalsBlocked(helper.pid())) << run;
        helper.signal(SIGUSR1);
        EXPECT_EQ(helper.readLine(std::chrono::seconds(3)), R"({"event":"stop"})") << run;
        EXPECT_EQ(helper.request({{"id", 1}, {"op", "ui_tree"}, {"apps", {"com.example.notes"}}})
                      .value("error", ""),
                  kStopped)
            << run;
        EXPECT_EQ(helper.logEntries("stop").size(), 1u) << run;
    }
}

TEST(IndicatorProcess, NoScreenSucceedsWithoutShowingAndStillClearsTheLatch) {
    HelperProcess helper(desktopWith(Json::array()));
    ok(helper.request({{"id", 1}, {"op", "permissions"}}));  // signals are handled from here on
    helper.signal(SIGUSR1);
    EXPECT_EQ(helper.readLine(), R"({"event":"stop"})");
    EXPECT_EQ(helper.request({{"id", 2}, {"op", "ui_tree"}, {"apps", {"com.example.notes"}}})
                  .value("error", ""),
              kStopped);
    EXPECT_EQ(helper.request({{"id", 3}, {"op", "indicator"}, {"on", true}}).dump(),
              R"({"id":3,"ok":true,"result":{"ok":true}})");
    // This request was refused as id 2, so its success shows that the latch is cleared even though
    // there was no screen to show a panel on.
    ok(helper.request({{"id", 4}, {"op", "ui_tree"}, {"apps", {"com.example.notes"}}}));
    EXPECT_TRUE(helper.logEntries("panel").empty());
    EXPECT_EQ(helper.logEntries("stop").size(), 1u);
}

}  // namespace
}  // namespace ch::testing
