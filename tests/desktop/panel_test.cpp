// The Stop panel on a real desktop: where the window manager really puts it, the window
// settings it really gets, and a real click on its button.

#include <gtest/gtest.h>
#include <signal.h>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

constexpr const char* kPanelTitle = "Tarvel 제어 중 · ⌘⇧Esc 중지";
constexpr const char* kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
constexpr int kInset = 12;

// The panel's client window, once the helper has made it.
std::optional<Window> findPanel(XTestDisplay& x) {
    std::optional<Window> panel;
    XTestDisplay::eventually([&] {
        auto found = x.windowsTitled(kPanelTitle);
        if (found.size() == 1) panel = found[0];
        return panel.has_value();
    });
    return panel;
}

// Waits until the panel's top-right corner sits kInset inside the work area's.
void expectPlacedInside(XTestDisplay& x, Window panel, const Box& workArea) {
    std::optional<Box> box;
    bool placed = XTestDisplay::eventually([&] {
        box = x.geometry(panel);
        return x.viewable(panel) && box &&
               box->x + box->width == workArea.x + workArea.width - kInset &&
               box->y == workArea.y + kInset;
    });
    ASSERT_TRUE(box.has_value());
    EXPECT_TRUE(placed) << "panel at " << *box << " in the work area " << workArea;
}

bool hasAtom(XTestDisplay& x, Window w, const char* property, const char* atom) {
    auto values = x.cardinals(w, property);
    if (!values) return false;
    Atom wanted = XInternAtom(x.display(), atom, False);
    return std::find(values->begin(), values->end(), wanted) != values->end();
}

TEST(Panel, SitsInsideTheWorkAreasTopRightWithoutTakingTheFocus) {
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == fixture.window(); }));

    Helper helper;
    helper.ok({{"op", "indicator"}, {"on", true}});
    auto panel = findPanel(x);
    ASSERT_TRUE(panel.has_value()) << "no panel window titled " << kPanelTitle;
    auto area = x.workArea();
    ASSERT_TRUE(area.has_value());
    expectPlacedInside(x, *panel, *area);

    // The window settings as the window manager sees them.
    EXPECT_TRUE(hasAtom(x, *panel, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"));
    for (const char* state :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_TRUE(hasAtom(x, *panel, "_NET_WM_STATE", state)) << state;
    }
    EXPECT_EQ(x.cardinals(*panel, "_NET_WM_DESKTOP"), std::vector<unsigned long>{0xFFFFFFFFul})
        << "not on all workspaces";
    EXPECT_EQ(x.cardinals(*panel, "_NET_FRAME_EXTENTS"), (std::vector<unsigned long>{0, 0, 0, 0}))
        << "decorated";
    // Showing it left the keyboard focus with the application being controlled.
    EXPECT_EQ(x.activeWindow(), fixture.window());

    // A desktop panel that reserves the top strip shrinks the work area: the next showing
    // follows it.
    Fixture dock({.appId = "dev.computerhelper.Dock",
                  .title = "Dock",
                  .geometry = "",
                  .color = "#202020",
                  .dockTop = 40});
    ASSERT_TRUE(dock.ready());
    std::optional<Box> shrunk;
    ASSERT_TRUE(XTestDisplay::eventually([&] {
        shrunk = x.workArea();
        return shrunk && shrunk->y == area->y + 40;
    }));
    helper.ok({{"op", "indicator"}, {"on", false}});
    EXPECT_TRUE(XTestDisplay::eventually([&] { return !x.viewable(*panel); }));
    helper.ok({{"op", "indicator"}, {"on", true}});
    expectPlacedInside(x, *panel, *shrunk);
    EXPECT_EQ(x.windowsTitled(kPanelTitle).size(), 1u) << "a second panel was made";
}

TEST(Panel, ClickOnStopStopsAndHidesItUntilTheIndicatorIsOnAgain) {
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    Helper helper;
    const Json activate = {
        {"op", "activate"}, {"app", fixture.options().appId}, {"apps", {fixture.options().appId}}};

    helper.ok({{"op", "indicator"}, {"on", true}});
    auto panel = findPanel(x);
    ASSERT_TRUE(panel.has_value());
    auto area = x.workArea();
    ASSERT_TRUE(area.has_value());
    expectPlacedInside(x, *panel, *area);
    auto box = x.geometry(*panel);
    ASSERT_TRUE(box.has_value());

    // The button is the row's last element, 12 pixels from the right edge.
    x.click(box->x + box->width - kInset - 15, box->y + box->height / 2);
    EXPECT_EQ(helper.nextEvent(), (Json{{"event", "stop"}}));
    EXPECT_TRUE(XTestDisplay::eventually([&] { return !x.viewable(*panel); }))
        << "the panel stayed on screen";
    EXPECT_EQ(helper.error(activate), kStopped);
    // Hiding it again keeps the stopped state.
    helper.ok({{"op", "indicator"}, {"on", false}});
    EXPECT_EQ(helper.error(activate), kStopped);

    // Showing it again clears it, in the same place. (Whether activate then succeeds depends
    // on the accessibility permission; it is no longer refused as stopped.)
    helper.ok({{"op", "indicator"}, {"on", true}});
    expectPlacedInside(x, *panel, *area);
    EXPECT_NE(helper.request(activate).value("error", ""), kStopped);
    helper.ok({{"op", "indicator"}, {"on", false}});
    EXPECT_TRUE(XTestDisplay::eventually([&] { return !x.viewable(*panel); }));
    EXPECT_FALSE(helper.nextEvent(300ms).has_value()) << "a second stop event";
}

// The panel lives in a process of its own, so that losing it (or its display connection)
// never takes the helper down: a panel process that died is simply made again.
TEST(Panel, APanelWhoseProcessDiedIsMadeAgainAndStillStops) {
    XTestDisplay x;
    Helper helper;
    helper.ok({{"op", "indicator"}, {"on", true}});
    auto first = findPanel(x);
    ASSERT_TRUE(first.has_value());
    auto pid = x.cardinals(*first, "_NET_WM_PID");
    ASSERT_TRUE(pid && pid->size() == 1);
    ASSERT_NE(pid_t(pid->front()), helper.process().pid()) << "the panel is in the helper";
    ASSERT_EQ(::kill(pid_t(pid->front()), SIGKILL), 0);
    EXPECT_TRUE(XTestDisplay::eventually([&] { return x.windowsTitled(kPanelTitle).empty(); }));

    // Still answering, and the next showing brings a new panel that works.
    EXPECT_EQ(helper.ok({{"op", "permissions"}})["screen"], true);
    helper.ok({{"op", "indicator"}, {"on", true}});
    auto second = findPanel(x);
    ASSERT_TRUE(second.has_value());
    auto area = x.workArea();
    ASSERT_TRUE(area.has_value());
    expectPlacedInside(x, *second, *area);
    auto box = x.geometry(*second);
    ASSERT_TRUE(box.has_value());
    x.click(box->x + box->width - kInset - 15, box->y + box->height / 2);
    EXPECT_EQ(helper.nextEvent(), (Json{{"event", "stop"}}));
}

}  // namespace
}  // namespace ch::testing::desktop
