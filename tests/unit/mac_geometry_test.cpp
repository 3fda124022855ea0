// The macOS backend's conversion between AppKit's y-up screen coordinates and the global y-down
// space; plain arithmetic, so it is tested here rather than only on a Mac.

#include "platform/mac/mac_geometry.h"

#include <gtest/gtest.h>

namespace ch::platform::mac {
namespace {

// A 1440 × 900 primary screen with a 25-point menu bar and a 70-point Dock at the bottom.
constexpr double kPrimaryTop = 900;

struct ScreenCase {
    const char* name;
    Rect appKitFrame;
    Rect globalFrame;
};

TEST(MacGeometry, ScreensLandWhereTheGlobalSpacePutsThem) {
    const ScreenCase cases[] = {
        {"primary", {0, 0, 1440, 900}, {0, 0, 1440, 900}},
        {"primary's visible frame", {0, 70, 1440, 805}, {0, 25, 1440, 805}},
        {"above the primary", {0, 900, 1920, 1080}, {0, -1080, 1920, 1080}},
        {"left, bottoms aligned", {-1920, 0, 1920, 1080}, {-1920, -180, 1920, 1080}},
        {"right, lower", {1440, -500, 1280, 800}, {1440, 600, 1280, 800}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(globalFromAppKit(c.appKitFrame, kPrimaryTop), c.globalFrame) << c.name;
    }
}

// The indicator asks for its top-left corner 12 points below the top of the visible frame in
// the global space; in AppKit that corner must sit 12 points below the visible frame's maxY.
TEST(MacGeometry, PanelCornerComesBackTwelvePointsBelowTheVisibleTop) {
    const Rect visibleFrames[] = {
        {0, 70, 1440, 805}, {0, 900, 1920, 1055}, {1440, -500, 1280, 775}};
    for (const Rect& appKit : visibleFrames) {
        const Rect global = globalFromAppKit(appKit, kPrimaryTop);
        const Point corner =
            appKitFromGlobal({global.maxX() - 252, global.minY() + 12}, kPrimaryTop);
        EXPECT_DOUBLE_EQ(corner.y, appKit.maxY() - 12);
        EXPECT_DOUBLE_EQ(corner.x, appKit.maxX() - 252);
    }
}

}  // namespace
}  // namespace ch::platform::mac
