// Screens, system and permissions: the main screen is the world's display and one of the
// screens, each screen's visible part lies inside it, and the capture sees the same displays;
// the clock never runs back; a desktop that grants screen capture lets the capture answer.

#include <algorithm>

#include "contract.h"

namespace ch::contract {
namespace {

bool inside(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() &&
           inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

TEST_P(ContractTest, MainScreenIsTheDisplayAndOneOfTheScreens) {
    const auto main = desktop().screens->mainScreen();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->frame, world().displayFrame());
    const auto screens = desktop().screens->screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_TRUE(std::any_of(screens.begin(), screens.end(),
                            [&](const auto& s) { return s.frame == main->frame; }));
    for (const auto& screen : screens) {
        EXPECT_FALSE(screen.frame.isEmpty()) << screen.frame;
        EXPECT_FALSE(screen.visibleFrame.isEmpty()) << screen.visibleFrame;
        EXPECT_TRUE(inside(screen.visibleFrame, screen.frame))
            << screen.visibleFrame << " outside " << screen.frame;
    }
}

TEST_P(ContractTest, CaptureDisplaysAreTheScreens) {
    const auto content = this->content();
    std::vector<Rect> displays, screens;
    for (const auto& d : content.displays) displays.push_back(d.frame);
    for (const auto& s : desktop().screens->screens()) screens.push_back(s.frame);
    EXPECT_EQ(displays, screens);
}

TEST_P(ContractTest, ClockNeverRunsBack) {
    auto last = desktop().system->now();
    for (int i = 0; i < 100; ++i) {
        const auto now = desktop().system->now();
        EXPECT_GE(now, last);
        last = now;
    }
}

TEST_P(ContractTest, GrantedScreenCaptureStaysGrantedAndAnswers) {
    ASSERT_TRUE(desktop().permissions->screenCaptureGranted());
    // Asking again never takes a grant away.
    desktop().permissions->requestScreenCapture();
    EXPECT_TRUE(desktop().permissions->screenCaptureGranted());
    auto outcome = await<platform::ShareableContent>(
        [&](auto done) { desktop().capture->shareableContent(std::move(done)); });
    EXPECT_TRUE(outcome.value) << outcome.error;
    EXPECT_TRUE(outcome.error.empty()) << outcome.error;
}

}  // namespace
}  // namespace ch::contract
