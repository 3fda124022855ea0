// The wait's watch for desktops that report no damage: successive small captures of the
// watched windows, compared. Run on the simulated desktop, whose pixels the test changes.

#include "platform/capture_activity.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace ch::platform {
namespace {

using namespace std::chrono_literals;

sim::Scenario scenario() {
    return sim::Scenario::fromJson({
        {"permissions", {{"screen", true}}},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}},
          {{"pid", 202}, {"bundleId", "com.example.mail"}}}},
        {"displays", {{{"frame", {0, 0, 1920, 1080}}, {"visibleFrame", {0, 0, 1920, 1080}}}}},
        {"windows",
         {{{"pid", 101}, {"frame", {100, 100, 600, 400}}, {"color", "#3366ff"}},
          {{"pid", 202}, {"frame", {900, 100, 600, 400}}, {"color", "#ff0000"}}}},
    });
}

// Serves the loop for `time`.
void runFor(StdMainLoop& loop, std::chrono::milliseconds time) {
    loop.addTimer(time, [&loop] { loop.quit(); });
    loop.run();
}

// Serves the loop until `done` holds, for five seconds at most; whether it came to hold.
template <class Done>
bool runUntil(StdMainLoop& loop, Done done) {
    for (int i = 0; i < 250 && !done(); ++i) runFor(loop, 20ms);
    return done();
}

class CaptureComparisonTest : public ::testing::Test {
  protected:
    std::unique_ptr<ActivityWatch> watchNotes() {
        CaptureWindow notes{
            {100, 100, 600, 400}, true, WindowLayer::ordinary, "com.example.notes", 0};
        CaptureDisplay display{{0, 0, 1920, 1080}, 0};
        return comparison.watch({notes}, {display});
    }

    StdMainLoop loop;
    sim::SimDesktop sim{scenario(), loop};
    CaptureComparison comparison{sim.capture(), loop, sim.system(), 10ms};
};

TEST_F(CaptureComparisonTest, AStillWindowNeverChanges) {
    auto watch = watchNotes();
    ASSERT_NE(watch, nullptr);
    runFor(loop, 150ms);
    EXPECT_FALSE(watch->lastChange().has_value());
}

TEST_F(CaptureComparisonTest, ANewPictureIsAChangeAfterIt) {
    auto watch = watchNotes();
    runFor(loop, 60ms);
    const auto changed = sim.now();
    sim.scenario().windows[0].color = Rgb{0x33, 0x66, 0xfe};
    ASSERT_TRUE(runUntil(loop, [&] { return watch->lastChange().has_value(); }));
    EXPECT_GE(*watch->lastChange(), changed);
    // Once still again, the last change stays where it was.
    const auto last = *watch->lastChange();
    runFor(loop, 100ms);
    EXPECT_EQ(*watch->lastChange(), last);
}

TEST_F(CaptureComparisonTest, AnotherApplicationsWindowIsNotWatched) {
    auto watch = watchNotes();
    runFor(loop, 60ms);
    sim.scenario().windows[1].color = Rgb{0, 0xff, 0};
    runFor(loop, 100ms);
    EXPECT_FALSE(watch->lastChange().has_value());
}

TEST_F(CaptureComparisonTest, NothingToCaptureIsNoWatch) {
    CaptureWindow notes{{100, 100, 600, 400}, true, WindowLayer::ordinary, "com.example.notes", 0};
    CaptureDisplay elsewhere{{3000, 0, 1920, 1080}, 0};
    EXPECT_EQ(comparison.watch({notes}, {elsewhere}), nullptr);
}

}  // namespace
}  // namespace ch::platform
