// Deferred work that outlives its object: a watch keeps it from touching what is gone.

#include "platform/lifeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace ch::platform {
namespace {

using nlohmann::json;

struct Counter {
    int runs = 0;
    std::vector<int> seen;
    Lifeline<Counter> lifeline{this};
};

TEST(Lifeline, GuardedWorkRunsWhileItsObjectLivesAndNotAfter) {
    StdMainLoop loop;
    auto counter = std::make_unique<Counter>();
    loop.post(counter->lifeline.guard([](Counter& c) { ++c.runs; }));
    std::function<void(int)> withArgument =
        counter->lifeline.guard([](Counter& c, int value) { c.seen.push_back(value); });
    withArgument(7);
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(counter->runs, 1);
    EXPECT_EQ(counter->seen, std::vector<int>{7});

    // Queued, then its object goes: the loop still runs the items, which find nobody.
    int ran = 0;
    loop.post(counter->lifeline.guard([&ran](Counter&) { ++ran; }));
    loop.addTimer(std::chrono::nanoseconds(0),
                  counter->lifeline.guard([&ran](Counter&) { ++ran; }));
    const auto watch = counter->lifeline.watch();
    counter.reset();
    EXPECT_EQ(Lifeline<Counter>::lock(watch), nullptr);
    EXPECT_EQ(loop.runPending(), 2);
    withArgument(8);
    EXPECT_EQ(ran, 0);
}

// A simulated desktop that goes while its captures wait for their timers: the loop runs the
// timers after, and they must neither answer nor read the freed desktop (the sanitizer build
// reports any such read).
TEST(Lifeline, SimulatedCaptureTimersAfterTheDesktopIsGoneTouchNothing) {
    StdMainLoop loop;
    auto desktop = std::make_unique<sim::SimDesktop>(
        sim::Scenario::fromJson(json{{"displays", {{{"frame", {0, 0, 100, 100}}}}},
                                     {"windows", {{{"pid", 1}, {"frame", {0, 0, 50, 50}}}}},
                                     {"apps", {{{"pid", 1}, {"bundleId", "com.example.a"}}}}}),
        loop);
    int answers = 0;
    desktop->capture().shareableContent([&](Outcome<ShareableContent>) { ++answers; });
    CaptureRequest request;
    request.display = {{0, 0, 100, 100}, 0};
    request.width = 10;
    request.height = 10;
    desktop->capture().captureDisplay(request, [&](Outcome<Image>) { ++answers; });
    desktop.reset();
    EXPECT_EQ(loop.runPending(), 2);
    EXPECT_EQ(answers, 0);

    // The same requests with the desktop alive are answered, both of them.
    auto alive = std::make_unique<sim::SimDesktop>(
        sim::Scenario::fromJson(json{{"displays", {{{"frame", {0, 0, 100, 100}}}}}}), loop);
    alive->capture().shareableContent([&](Outcome<ShareableContent> o) { answers += !!o.value; });
    alive->capture().captureDisplay(request, [&](Outcome<Image> o) { answers += !!o.value; });
    EXPECT_EQ(loop.runPending(), 2);
    EXPECT_EQ(answers, 2);
}

}  // namespace
}  // namespace ch::platform
