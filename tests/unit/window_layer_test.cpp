// The macOS window levels as the seam's layers: the table the macOS backend and the simulated
// desktop (whose scenario gives window levels) translate with. Only the ordinary layer's
// windows are ever shown, so a level that lands there by mistake shows a window that must not be.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/mac/mac_window_levels.h"

namespace ch::platform::mac {
namespace {

TEST(WindowLevels, EachNamedLevelHasItsLayer) {
    struct Case {
        const char* level;
        int64_t value;
        WindowLayer layer;
    };
    // The values of CGWindowLevel.h.
    const Case cases[] = {
        {"minimum", -2147483647, WindowLayer::desktop},
        {"desktop", -2147483627, WindowLayer::desktop},
        {"desktop icon", -2147483607, WindowLayer::desktop},
        {"backstop menu", -20, WindowLayer::desktop},
        {"just below normal", -1, WindowLayer::desktop},
        {"normal", 0, WindowLayer::ordinary},
        {"floating, torn-off menu", 3, WindowLayer::floating},
        {"modal panel", 8, WindowLayer::floating},
        {"utility", 19, WindowLayer::floating},
        {"dock", 20, WindowLayer::dock},
        {"main menu", 24, WindowLayer::dock},
        {"status", 25, WindowLayer::dock},
        {"pop-up menu", 101, WindowLayer::popUp},
        {"overlay", 102, WindowLayer::overlay},
        {"help", 200, WindowLayer::overlay},
        {"dragging", 500, WindowLayer::overlay},
        {"screen saver", 1000, WindowLayer::overlay},
        {"assistive tech high", 1500, WindowLayer::overlay},
        {"cursor", 2147483630, WindowLayer::overlay},
        {"maximum", 2147483646, WindowLayer::overlay},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowLayerOfLevel(c.value), c.layer) << c.level;
    }
}

}  // namespace
}  // namespace ch::platform::mac
