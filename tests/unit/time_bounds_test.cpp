// Requests against an application that answers slowly or not at all, with the process-wide
// messaging timeout of the macOS backend modelled ("messagingTimeoutMs"): each request ends
// within its own bound on the simulated clock, and input that cannot be checked in time is
// never pressed.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "input_fixture.h"
#include "platform/task.h"

namespace ch::testing {
namespace {

using namespace std::chrono;

constexpr const char* kTargetUnavailable =
    "target_unavailable: 포인터 대상 앱을 확인할 수 없습니다.";
constexpr double kProcessTimeoutMs = 250;
// What the core gives a request's hit tests together.
constexpr milliseconds kHitTestBudget{1000};
// The walk's own budget, and the reads of one node that may all run into the timeout.
constexpr milliseconds kWalkBudget{8000};
constexpr int kReadsPerNode = 10;

const nanoseconds kProcessTimeout =
    duration_cast<nanoseconds>(duration<double, std::milli>(kProcessTimeoutMs));

Json drag100(double x0, double y0) {
    Json path = Json::array();
    for (int i = 0; i < 100; ++i) path.push_back({{"x", x0 + i}, {"y", y0}});
    return {{"action", "drag"}, {"path", path}};
}

// Notes (101) hangs: every request that reaches it waits for its timeout.
Json hungNotes(bool modelled) {
    Json s = inputDesktop();
    s["apps"][0]["unresponsive"] = true;
    if (modelled) s["messagingTimeoutMs"] = kProcessTimeoutMs;
    return s;
}

TEST(TimeBounds, HungApplicationsPointerRequestsEndWithinTheirBoundsAndPressNothing) {
    struct Case {
        const char* name;
        Json request;
        nanoseconds bound;
    };
    const Case cases[] = {
        {"click", inputRequest("click", {{"x", 400}, {"y", 300}}), kProcessTimeout},
        {"scroll", inputRequest("scroll", {{"x", 400}, {"y", 300}, {"dy", 3}}), kProcessTimeout},
        {"drag of 100 points", inputRequest("mouse", drag100(200, 300)),
         kHitTestBudget + kProcessTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f(hungNotes(true));
        EXPECT_EQ(f.error(c.request), kTargetUnavailable);
        EXPECT_LE(f.desktop.simulatedTime(), c.bound);
        EXPECT_GT(f.desktop.simulatedTime(), nanoseconds(0)) << "the hit test asked the app";
        EXPECT_TRUE(f.events.posted.empty());
    }
}

TEST(TimeBounds, SlowHitTestsShareOneBudgetPerRequest) {
    // Each hit test over Notes takes 200 ms: a click fits, and so do the next request's; a
    // 100-point drag runs out after five and presses nothing.
    Json s = inputDesktop();
    s["messagingTimeoutMs"] = kProcessTimeoutMs;
    s["windows"][0]["hitTestDelayMs"] = 200;
    InputFixture f(s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.serve(inputRequest("click", {{"x", 400}, {"y", 300}}))["result"],
                  Json({{"ok", true}}));
    }
    EXPECT_EQ(f.events.posted.size(), 6u);
    f.events.posted.clear();

    const nanoseconds before = f.desktop.simulatedTime();
    EXPECT_EQ(f.error(inputRequest("mouse", drag100(200, 300))), kTargetUnavailable);
    EXPECT_TRUE(f.events.posted.empty());
    EXPECT_LE(f.desktop.simulatedTime() - before, kHitTestBudget + kProcessTimeout);
    EXPECT_GE(f.desktop.simulatedTime() - before, kHitTestBudget);

    // The next request has a budget of its own.
    EXPECT_EQ(f.serve(inputRequest("click", {{"x", 400}, {"y", 300}}))["result"],
              Json({{"ok", true}}));
}

TEST(TimeBounds, AHitTestAnsweredAfterTheBudgetIsNotUsed) {
    // One hit test that alone takes longer than the budget (no process-wide timeout is
    // modelled, so the system's default lets it run): its answer comes too late to act on.
    Json s = inputDesktop();
    s["windows"][0]["hitTestDelayMs"] = 1500;
    InputFixture f(s);
    EXPECT_EQ(f.error(inputRequest("click", {{"x", 400}, {"y", 300}})), kTargetUnavailable);
    EXPECT_TRUE(f.events.posted.empty());
}

// Notes answers for its application element, and every read of its 40 windows hangs.
Json stuckWindows(bool modelled) {
    Json s = inputDesktop();
    s["apps"][0]["root"] = "app";
    Json children = Json::array();
    Json elements = s["elements"];
    const Json hang = {{"delayMs", 1e12}, {"value", "never"}};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "w" + std::to_string(i);
        children.push_back(name);
        elements[name] = {{"AXRole", hang},  {"AXTitle", hang},   {"AXPosition", hang},
                          {"AXSize", hang},  {"AXEnabled", hang}, {"AXFocused", hang},
                          {"AXValue", hang}, {"AXChildren", hang}};
    }
    elements["app"] = {{"AXRole", "AXApplication"}, {"AXChildren", {{"elements", children}}}};
    s["elements"] = elements;
    if (modelled) s["messagingTimeoutMs"] = kProcessTimeoutMs;
    return s;
}

TEST(TimeBounds, AWalkIntoHungElementsEndsWithinItsBudgetAndOneNode) {
    InputFixture f(stuckWindows(true));
    Json r = f.serve(inputRequest("ui_tree"));
    ASSERT_TRUE(r.value("ok", false)) << r;
    EXPECT_EQ(r["result"]["nodes"][0]["role"], "AXApplication") << r;
    EXPECT_LE(f.desktop.simulatedTime(), kWalkBudget + kReadsPerNode * kProcessTimeout);
    // It did walk into them until its budget was spent.
    EXPECT_GE(f.desktop.simulatedTime(), kWalkBudget);
}

TEST(TimeBounds, AWalkOfAHungApplicationEndsWithinOneNodesReads) {
    // Nothing answers, the application element included (its own 0.2 s timeout holds there).
    InputFixture f(hungNotes(true));
    Json r = f.serve(inputRequest("ui_tree"));
    ASSERT_TRUE(r.value("ok", false)) << r;
    EXPECT_GT(f.desktop.simulatedTime(), nanoseconds(0));
    EXPECT_LE(f.desktop.simulatedTime(), kReadsPerNode * kProcessTimeout);
}

TEST(TimeBounds, WithoutTheProcessWideTimeoutTheSameWalkWaitsOutEveryRead) {
    // The simulated desktop as before the key: only the application element's own timeout
    // bounds anything, and the first hung read outlasts every budget.
    InputFixture f(stuckWindows(false));
    ASSERT_TRUE(f.serve(inputRequest("ui_tree")).value("ok", false));
    EXPECT_GT(f.desktop.simulatedTime(), hours(1) - seconds(1));
}

// Awaits `start` for `timeout`; counts its resumptions and keeps what it got.
struct Waiter {
    std::optional<std::optional<int>> got;
    int resumed = 0;
    bool finished = false;
};

platform::Task<void> awaitWithin(platform::MainLoop& loop, milliseconds timeout,
                                 std::function<void(platform::Completion<int>)> start,
                                 Waiter& waiter) {
    waiter.got = co_await platform::awaitCompletionWithin<int>(loop, timeout, std::move(start));
    ++waiter.resumed;
    waiter.finished = true;
}

void runUntil(platform::StdMainLoop& loop, const bool& done) {
    while (!done) {
        loop.addTimer(milliseconds(1), [&loop] { loop.quit(); });
        loop.run();
    }
}

TEST(TimeBounds, APlatformAnswerAfterTheTimeoutIsDropped) {
    platform::StdMainLoop loop;
    platform::Completion<int> late;
    Waiter waiter;
    platform::spawn(awaitWithin(
        loop, milliseconds(5), [&late](platform::Completion<int> done) { late = done; }, waiter));
    runUntil(loop, waiter.finished);
    ASSERT_TRUE(waiter.got.has_value());
    EXPECT_FALSE(waiter.got->has_value()) << "timed out: no value";
    // The platform answers now, long after: nothing resumes again.
    late({42, {}});
    loop.addTimer(milliseconds(10), [&loop] { loop.quit(); });
    loop.run();
    EXPECT_EQ(waiter.resumed, 1);
    EXPECT_FALSE(waiter.got->has_value());

    // An answer in time is the value, and the timer that fires later changes nothing.
    Waiter inTime;
    platform::spawn(awaitWithin(
        loop, milliseconds(20),
        [](platform::Completion<int> done) {
            done({7, {}});
        },
        inTime));
    runUntil(loop, inTime.finished);
    ASSERT_TRUE(inTime.got && *inTime.got);
    EXPECT_EQ(**inTime.got, 7);
    loop.addTimer(milliseconds(40), [&loop] { loop.quit(); });
    loop.run();
    EXPECT_EQ(inTime.resumed, 1);
}

}  // namespace
}  // namespace ch::testing
