// The Stop panel on a real desktop: where the window manager really puts it, the window
// settings it really gets, and a real click on its button.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

constexpr const char* kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
constexpr const char* kOutsideArea = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";

int lastErrorCode = 0;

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
    // No window manager's frame around it, nor any window manager stacking it: it is
    // override-redirect, a child of the root window itself.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(x.display(), *panel, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, x.root()) << "decorated";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x.display(), *panel, &attributes));
    EXPECT_TRUE(attributes.override_redirect);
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

// An accepted click right after `indicator` must never find the place still free and then
// press the Stop button that appeared there meanwhile: the command answers only once the
// panel is on screen, and input at its place is the helper's own window from then on.
TEST(Panel, AClickAtStopRightAfterTheIndicatorComesOnNeverPressesIt) {
    XTestDisplay x;
    // The allowed application in front, under the panel's corner, so that a click there is
    // accepted whenever the panel is not (yet) in the way.
    Fixture fixture({.geometry = "900x500+1000+0"});
    ASSERT_TRUE(fixture.ready());
    ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == fixture.window(); }));
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});

    helper.ok({{"op", "indicator"}, {"on", true}});
    auto panel = findPanel(x);
    ASSERT_TRUE(panel.has_value());
    auto area = x.workArea();
    ASSERT_TRUE(area.has_value());
    expectPlacedInside(x, *panel, *area);
    auto box = x.geometry(*panel);
    ASSERT_TRUE(box.has_value());
    const auto [sx, sy] = stopButton(*box);
    auto under = x.geometry(fixture.window());
    ASSERT_TRUE(under && under->x <= sx && sx < under->x + under->width && under->y <= sy &&
                sy < under->y + under->height)
        << "the fixture at " << *under << " is not under the Stop button at " << sx << "," << sy;
    const Json click = {{"op", "click"}, {"x", sx}, {"y", sy}, {"apps", {fixture.options().appId}}};

    constexpr int kRounds = 60;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        helper.ok({{"op", "indicator"}, {"on", false}});
        helper.ok({{"op", "indicator"}, {"on", true}});
        Json response = helper.request(click);
        if (response.value("ok", false)) continue;
        ASSERT_EQ(response.value("error", ""), kOutsideArea);
        ++refused;
    }
    EXPECT_FALSE(helper.nextEvent(500ms).has_value()) << "Stop was pressed";
    EXPECT_TRUE(x.viewable(*panel));
    // Every click found the panel in its way.
    EXPECT_EQ(refused, kRounds);
}

// The modifier bit of a key in the server's current modifier mapping (0 when none).
unsigned modifierOf(Display* dpy, KeySym keysym) {
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && code != 0 && mask == 0; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[mod * map->max_keypermod + i] == code) mask = 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

int rememberError(Display*, XErrorEvent* event) {
    lastErrorCode = event->error_code;
    return 0;
}

// Whether a passive grab of this key combination on the root window is held by another
// client (the server refuses ours with BadAccess). Ours is let go at once.
bool grabbedElsewhere(XTestDisplay& x, KeyCode key, unsigned modifiers) {
    Display* dpy = x.display();
    XSync(dpy, False);
    lastErrorCode = 0;
    auto previous = XSetErrorHandler(rememberError);
    XGrabKey(dpy, key, modifiers, x.root(), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    bool refused = lastErrorCode == BadAccess;
    if (lastErrorCode == 0) XUngrabKey(dpy, key, modifiers, x.root());
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return refused;
}

// Super+Shift+Escape pressed and released on the keyboard (XTest, from the test's own
// connection).
void pressStopShortcut(XTestDisplay& x) {
    Display* dpy = x.display();
    const KeySym keys[] = {XK_Super_L, XK_Shift_L, XK_Escape};
    for (KeySym k : keys) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
    for (int i = 2; i >= 0; --i) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keys[i]), False, CurrentTime);
    }
    XSync(dpy, False);
}

void lockModifiers(XTestDisplay& x, unsigned mask, bool on) {
    XkbLockModifiers(x.display(), XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(x.display(), False);
}

TEST(Panel, SuperShiftEscapeActsAsStopWhileThePanelIsShownWhateverLockIsOn) {
    XTestDisplay x;
    Helper helper;
    Display* dpy = x.display();
    const KeyCode escape = XKeysymToKeycode(dpy, XK_Escape);
    const unsigned super = modifierOf(dpy, XK_Super_L);
    const unsigned numLock = modifierOf(dpy, XK_Num_Lock);
    ASSERT_NE(super, 0u) << "Super_L is no modifier on this keyboard";
    ASSERT_NE(numLock, 0u) << "Num_Lock is no modifier on this keyboard";
    const unsigned shortcut = super | ShiftMask;
    const Json activate = {{"op", "activate"},
                           {"app", "dev.computerhelper.Fixture"},
                           {"apps", {"dev.computerhelper.Fixture"}}};

    // Hidden, the panel holds no shortcut and the keys do nothing.
    ASSERT_FALSE(grabbedElsewhere(x, escape, shortcut));
    helper.ok({{"op", "indicator"}, {"on", true}});
    auto panel = findPanel(x);
    ASSERT_TRUE(panel.has_value());
    helper.ok({{"op", "indicator"}, {"on", false}});
    EXPECT_FALSE(grabbedElsewhere(x, escape, shortcut)) << "still held with the panel hidden";
    pressStopShortcut(x);
    EXPECT_FALSE(helper.nextEvent(500ms).has_value()) << "stopped with the panel hidden";
    EXPECT_NE(helper.request(activate).value("error", ""), kStopped);

    const struct {
        const char* name;
        unsigned locked;
    } cases[] = {{"no lock", 0},
                 {"Caps Lock", LockMask},
                 {"Num Lock", numLock},
                 {"Caps Lock and Num Lock", LockMask | numLock}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lockModifiers(x, LockMask | numLock, false);
        lockModifiers(x, c.locked, true);
        helper.ok({{"op", "indicator"}, {"on", true}});
        EXPECT_TRUE(grabbedElsewhere(x, escape, shortcut | c.locked)) << "not held while shown";
        pressStopShortcut(x);
        EXPECT_EQ(helper.nextEvent(), (Json{{"event", "stop"}}));
        EXPECT_EQ(helper.error(activate), kStopped);
        EXPECT_FALSE(x.viewable(*panel)) << "the panel stayed on screen";
        // Let go with the panel.
        EXPECT_FALSE(grabbedElsewhere(x, escape, shortcut | c.locked)) << "held after the stop";
    }
    lockModifiers(x, LockMask | numLock, false);
    EXPECT_FALSE(helper.nextEvent(300ms).has_value()) << "a second stop event";
}

}  // namespace
}  // namespace ch::testing::desktop
