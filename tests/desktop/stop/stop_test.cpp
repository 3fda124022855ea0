// Stop from the user's own hand, whatever the helper holds or another client grabs, and a
// panel that stays on top of everything without ever taking the focus.
//
// StopByHand runs on a desktop nested in Xephyr (VIRTUAL_DESKTOP_NESTED): the user's presses
// are made with XTest on the outer display, so that they reach the desktop from Xephyr's own
// keyboard and pointer, as a person's do, and not from the XTest devices the helper uses.
// PanelOnTop runs once per window manager (VIRTUAL_DESKTOP_WM).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

constexpr const char* kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
constexpr const char* kReserved = "not_allowed: 시스템 단축키는 입력할 수 없습니다.";
constexpr const char* kNoFrontmost = "not_allowed: 허용되지 않은 앱입니다: 알 수 없음";
constexpr const char* kFixtureId = "dev.computerhelper.Fixture";
constexpr const char* kCoverId = "dev.computerhelper.Cover";

// Windows come and go between two requests of the test's own reads of the tree (a menu, a
// pop-up): such an error is no failure of the test, and Xlib's default handler would end it.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}
[[maybe_unused]] const auto kPreviousHandler = XSetErrorHandler(ignoreXErrors);

std::string windowManager() {
    const char* wm = std::getenv("VIRTUAL_DESKTOP_WM");
    return wm ? wm : "openbox";
}

// The user's hand: XTest on the display Xephyr shows its screen in.
class Hand {
  public:
    Hand() {
        const char* outer = std::getenv("VIRTUAL_DESKTOP_OUTER_DISPLAY");
        if (!outer) {
            ADD_FAILURE() << "no outer display: the test needs VIRTUAL_DESKTOP_NESTED=1";
            return;
        }
        dpy_ = XOpenDisplay(outer);
        if (!dpy_) {
            ADD_FAILURE() << "cannot open the outer display " << outer;
            return;
        }
        // Xephyr's window is the outer root's one viewable child (no window manager there).
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable &&
                a.width > 100) {
                screen_ = children[i];
            }
        }
        if (children) XFree(children);
        if (screen_ == 0) {
            ADD_FAILURE() << "Xephyr's window is not on the outer display";
            return;
        }
        Window child = 0;
        XTranslateCoordinates(dpy_, screen_, DefaultRootWindow(dpy_), 0, 0, &x_, &y_, &child);
        // Keys go to Xephyr wherever the pointer is.
        XSetInputFocus(dpy_, screen_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    ~Hand() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return screen_ != 0; }

    // A press and release of the left button at a point of the nested desktop.
    void click(int x, int y) {
        // Xephyr moves its pointer only on the host's motion events: a move to where the host
        // pointer already is would leave it where the helper last put it.
        XTestFakeMotionEvent(dpy_, -1, x_ + x - 1, y_ + y - 1, CurrentTime);
        XSync(dpy_, False);
        XTestFakeMotionEvent(dpy_, -1, x_ + x, y_ + y, CurrentTime);
        XSync(dpy_, False);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
    }
    // Super+Shift+Escape, with `extra` (a modifier's keysym) held as well when given.
    void stopShortcut(KeySym extra = NoSymbol) {
        std::vector<KeySym> keys = {XK_Super_L, XK_Shift_L, XK_Escape};
        if (extra != NoSymbol) keys.insert(keys.begin(), extra);
        for (KeySym k : keys) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), True, 0);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
            XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *k), False, 0);
        }
        XSync(dpy_, False);
    }

  private:
    Display* dpy_ = nullptr;
    Window screen_ = 0;
    int x_ = 0, y_ = 0;
};

// Whether no viewable top-level window overlapping the panel is above it in the server's
// stacking order (XQueryTree lists the root's children bottom to top).
bool panelOnTop(XTestDisplay& x, Window panel, std::string* above = nullptr) {
    auto box = x.geometry(panel);
    if (!box) return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count)) return false;
    bool seen = false, covered = false;
    for (unsigned i = 0; i < count && !covered; ++i) {
        if (children[i] == panel) {
            seen = true;
            continue;
        }
        XWindowAttributes a{};
        if (!seen || !XGetWindowAttributes(x.display(), children[i], &a) ||
            a.map_state != IsViewable) {
            continue;
        }
        covered = a.x < box->x + box->width && box->x < a.x + a.width &&
                  a.y < box->y + box->height && box->y < a.y + a.height;
        if (covered && above) *above = std::to_string(children[i]);
    }
    if (children) XFree(children);
    return seen && !covered;
}

// What a window is, for a failure's message.
std::string describe(XTestDisplay& x, Window w) {
    XWindowAttributes a{};
    if (w <= 1 || !XGetWindowAttributes(x.display(), w, &a)) return std::to_string(w);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(x.display(), w, &root, &parent, &children, &count);
    if (children) XFree(children);
    return std::to_string(w) + " (" + (a.c_class == InputOnly ? "InputOnly" : "InputOutput") +
           (a.override_redirect ? ", override-redirect" : "") +
           (a.map_state == IsViewable ? ", viewable" : "") + ", " + std::to_string(a.width) + "x" +
           std::to_string(a.height) + "+" + std::to_string(a.x) + "+" + std::to_string(a.y) +
           ", parent " + std::to_string(parent) + ", class " + x.wmClass(w).second + ")";
}

// Every key of the server up (XQueryKeymap) and no button down.
bool nothingDown(XTestDisplay& x) {
    char keys[32] = {};
    XQueryKeymap(x.display(), keys);
    for (char byte : keys) {
        if (byte != 0) return false;
    }
    return x.buttonsDown() == 0;
}

class StopByHand : public FixtureInFront {
  protected:
    void SetUp() override {
        FixtureInFront::SetUp();
        ASSERT_TRUE(hand.ok());
    }

    // The panel shown, and where its Stop button is.
    std::pair<int, int> showPanel() {
        helper.ok({{"op", "indicator"}, {"on", true}});
        auto panel = findPanel(x);
        EXPECT_TRUE(panel.has_value());
        if (!panel) return {0, 0};
        panel_ = *panel;
        auto box = x.geometry(*panel);
        EXPECT_TRUE(box.has_value());
        return box ? stopButton(*box) : std::pair<int, int>{0, 0};
    }

    // The user's Stop, `how` being "click" or "shortcut", while `pending` (a request that
    // does not end by itself) runs: the stop line comes, the request fails as stopped, and
    // nothing is down afterwards.
    void expectStopDuring(const char* how, const std::pair<int, int>& stop, const Json& id) {
        if (std::strcmp(how, "click") == 0) {
            hand.click(stop.first, stop.second);
        } else {
            hand.stopShortcut();
        }
        EXPECT_EQ(helper.nextEvent(10s), (Json{{"event", "stop"}}));
        Json response = helper.response(id, 15s);
        EXPECT_EQ(response.value("error", ""), kStopped) << response.dump();
        EXPECT_TRUE(XTestDisplay::eventually([&] { return nothingDown(x); }))
            << "a key or button stayed down";
        EXPECT_TRUE(XTestDisplay::eventually([&] { return !x.viewable(panel_); }));
    }

    // The fixture's context menu opened by the helper's right click on its entry, and its
    // grab of the keyboard seen. Probing the grab before the menu is mapped could take the
    // keyboard just when the menu asks for it, and GTK closes a menu whose grab fails.
    void openMenu() {
        std::set<Window> before = viewableChildren();
        auto [ex, ey] = fixture.widgetCentre(x, "entry");
        helper.ok(
            {{"op", "click"}, {"x", ex}, {"y", ey}, {"button", "right"}, {"apps", {kFixtureId}}});
        ASSERT_TRUE(XTestDisplay::eventually([&] {
            for (Window w : viewableChildren()) {
                XWindowAttributes a{};
                if (!before.contains(w) && w != panel_ &&
                    XGetWindowAttributes(x.display(), w, &a) && a.override_redirect) {
                    return true;
                }
            }
            return false;
        })) << "no menu was mapped";
        ASSERT_TRUE(XTestDisplay::eventually([&] {
            int status = XGrabKeyboard(x.display(), x.root(), False, GrabModeAsync, GrabModeAsync,
                                       CurrentTime);
            if (status == GrabSuccess) XUngrabKeyboard(x.display(), CurrentTime);
            XSync(x.display(), False);
            return status == AlreadyGrabbed;
        })) << "no menu grabbed the keyboard";
    }

    std::set<Window> viewableChildren() {
        std::set<Window> result;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count)) return result;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(x.display(), children[i], &a) && a.map_state == IsViewable) {
                result.insert(children[i]);
            }
        }
        if (children) XFree(children);
        return result;
    }

    // Sends a `hold` of `keys` and returns its id once the server has `down` down. A hold
    // refused because the application's focus is not yet known on the accessibility bus (it
    // lags a busy machine), or while a window just opened leaves no window active for a
    // moment, is sent again; any other answer fails the test.
    std::optional<Json> beginHold(const Json& keys, const char* app, unsigned long down) {
        std::string last;
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto id = helper.send({{"op", "hold"}, {"keys", keys}, {"ms", 8000}, {"apps", {app}}});
            if (!id) return std::nullopt;
            if (XTestDisplay::eventually([&] { return x.keyDown(down); }, 2s)) return id;
            Json refused = helper.response(*id);
            const std::string error = refused.value("error", "");
            last = refused.dump();
            if (error.rfind("focus_unavailable:", 0) != 0 && error != kNoFrontmost) {
                ADD_FAILURE() << "the hold did not begin: " << refused.dump();
                return std::nullopt;
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the hold never began; last " << last;
        return std::nullopt;
    }

    Hand hand;
    Window panel_ = 0;
};

TEST_F(StopByHand, ComesThroughAnyModifierTheHelperHolds) {
    const struct {
        const char* modifier;
        KeySym down;
    } held[] = {
        {"alt", XK_Alt_L}, {"ctrl", XK_Control_L}, {"shift", XK_Shift_L}, {"win", XK_Super_L}};
    for (const auto& h : held) {
        for (const char* how : {"click", "shortcut"}) {
            SCOPED_TRACE(::testing::Message() << how << " during a hold of " << h.modifier);
            auto stop = showPanel();
            auto id = beginHold({h.modifier, "f12"}, kFixtureId, h.down);
            ASSERT_TRUE(id.has_value());
            expectStopDuring(how, stop, *id);
        }
    }
}

TEST_F(StopByHand, ComesThroughAnOpenContextMenusGrab) {
    for (const char* how : {"shortcut", "click"}) {
        SCOPED_TRACE(how);
        auto stop = showPanel();
        // The menu holds the pointer and the keyboard.
        openMenu();
        if (HasFatalFailure()) return;
        if (std::strcmp(how, "click") == 0) {
            hand.click(stop.first, stop.second);
        } else {
            hand.stopShortcut();
        }
        EXPECT_EQ(helper.nextEvent(10s), (Json{{"event", "stop"}}));
        EXPECT_EQ(helper.error({{"op", "key"}, {"keys", {"escape"}}, {"apps", {kFixtureId}}}),
                  kStopped);
        EXPECT_TRUE(XTestDisplay::eventually([&] { return nothingDown(x); }));
        // The menu is closed for the next round by the user's own Escape.
        XTestDisplay::eventually([&] {
            x.key(XK_Escape);
            int status = XGrabKeyboard(x.display(), x.root(), False, GrabModeAsync, GrabModeAsync,
                                       CurrentTime);
            if (status == GrabSuccess) XUngrabKeyboard(x.display(), CurrentTime);
            XSync(x.display(), False);
            return status == GrabSuccess;
        });
    }
}

TEST_F(StopByHand, ComesThroughAButtonTheHelperHolds) {
    auto stop = showPanel();
    auto [ex, ey] = fixture.widgetCentre(x, "log");
    Json down = helper.request(
        {{"op", "mouse"}, {"action", "down"}, {"x", ex}, {"y", ey}, {"apps", {kFixtureId}}});
    ASSERT_TRUE(down.value("ok", false)) << down.dump();
    ASSERT_NE(x.buttonsDown() & Button1Mask, 0u) << "the button is not down";
    hand.click(stop.first, stop.second);
    EXPECT_EQ(helper.nextEvent(10s), (Json{{"event", "stop"}}));
    // Let go of by the stop, and the helper's next step refused.
    EXPECT_TRUE(XTestDisplay::eventually([&] { return nothingDown(x); }))
        << "the button stayed down";
    EXPECT_EQ(
        helper.error(
            {{"op", "mouse"}, {"action", "up"}, {"x", ex}, {"y", ey}, {"apps", {kFixtureId}}}),
        kStopped);
}

// The allowed application made fullscreen, or its keep-above window opened, by the helper's
// own click, over the panel's place.
TEST_F(StopByHand, ComesThroughAWindowOverThePanel) {
    for (const char* mode : {"fullscreen", "keep-above"}) {
        for (const char* how : {"click", "shortcut"}) {
            SCOPED_TRACE(::testing::Message() << how << " over a " << mode << " window");
            EventSource cover(
                commandWith(STOP_COVER_WINDOW_BINARY, {"--app-id", kCoverId, "--mode", mode}));
            auto ready = cover.waitFor("ready", 15s);
            ASSERT_TRUE(ready.has_value());
            const Window window = (*ready)["window"].get<Window>();
            ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == window; }, 10s));
            auto stop = showPanel();
            auto box = x.geometry(window);
            ASSERT_TRUE(box.has_value());
            helper.ok({{"op", "click"},
                       {"x", box->x + box->width / 2},
                       {"y", box->y + box->height / 2},
                       {"apps", {kCoverId}}});
            auto covering = cover.waitFor("covering", 10s);
            ASSERT_TRUE(covering.has_value()) << "the click covered nothing";
            const Window over = (*covering)["window"].get<Window>();
            ASSERT_TRUE(XTestDisplay::eventually([&] {
                auto b = x.geometry(over);
                return b && b->x <= stop.first && stop.first < b->x + b->width &&
                       b->y <= stop.second && stop.second < b->y + b->height;
            })) << "the window is not over the Stop button";
            // NOTE: no key is held here: whether the helper's keyboard requests reach a window
            // that has just gone fullscreen depends on the keyboard probe's mending (the window
            // manager may drop the active window after it); the held cases are above.
            if (std::strcmp(how, "click") == 0) {
                hand.click(stop.first, stop.second);
            } else {
                hand.stopShortcut();
            }
            EXPECT_EQ(helper.nextEvent(10s), (Json{{"event", "stop"}}));
            EXPECT_EQ(helper.error({{"op", "click"},
                                    {"x", box->x + box->width / 2},
                                    {"y", box->y + box->height / 2},
                                    {"apps", {kCoverId}}}),
                      kStopped);
            EXPECT_TRUE(XTestDisplay::eventually([&] { return nothingDown(x); }));
            EXPECT_TRUE(XTestDisplay::eventually([&] { return !x.viewable(panel_); }));
            cover.process().signal(SIGTERM);
            cover.process().wait();
        }
    }
}

// Input from the server's XTest devices (the helper's, or any program's) is not the user's:
// through a menu's grab, with Ctrl added so that the shortcut's own grab does not match either,
// it stops nothing, while the same keys on the user's keyboard do.
TEST_F(StopByHand, SyntheticInputIsNotTakenForTheUsers) {
    showPanel();
    openMenu();
    if (HasFatalFailure()) return;
    Display* dpy = x.display();
    const KeySym keys[] = {XK_Control_L, XK_Super_L, XK_Shift_L, XK_Escape};
    for (KeySym k : keys) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, 0);
    for (int i = 3; i >= 0; --i) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keys[i]), False, 0);
    XSync(dpy, False);
    EXPECT_FALSE(helper.nextEvent(500ms).has_value()) << "synthetic keys stopped the helper";
    EXPECT_TRUE(x.viewable(panel_));
    // The user's hand: the stop comes.
    hand.stopShortcut(XK_Control_L);
    EXPECT_EQ(helper.nextEvent(10s), (Json{{"event", "stop"}}));
}

// The Stop combination is the user's: never sent, with whatever else is held.
TEST_F(StopByHand, TheHelperNeverSendsTheStopShortcut) {
    showPanel();
    for (const Json& keys :
         {Json{"win", "shift", "escape"}, Json{"ctrl", "cmd", "shift", "escape"}}) {
        SCOPED_TRACE(keys.dump());
        EXPECT_EQ(helper.error({{"op", "key"}, {"keys", keys}, {"apps", {kFixtureId}}}), kReserved);
        EXPECT_EQ(
            helper.error({{"op", "hold"}, {"keys", keys}, {"ms", 200}, {"apps", {kFixtureId}}}),
            kReserved);
    }
    EXPECT_FALSE(helper.nextEvent(300ms).has_value());
    EXPECT_TRUE(x.viewable(panel_));
}

// ---- On top, on every window manager ------------------------------------------------------

class PanelOnTop : public ::testing::Test {
  protected:
    Window showPanel(Helper& helper) {
        helper.ok({{"op", "indicator"}, {"on", true}});
        auto panel = findPanel(x);
        EXPECT_TRUE(panel.has_value());
        return panel.value_or(0);
    }
    void expectOnTop(Window panel, const char* after) {
        std::string above;
        EXPECT_TRUE(XTestDisplay::eventually([&] { return panelOnTop(x, panel, &above); }, 5s))
            << "after " << after << " window " << above << " is over the panel";
    }
    // Whether `w` (or its frame) overlaps the panel.
    bool overlaps(Window w, Window panel) {
        auto a = x.geometry(w), b = x.geometry(panel);
        return a && b && a->x < b->x + b->width && b->x < a->x + a->width &&
               a->y < b->y + b->height && b->y < a->y + a->height;
    }

    XTestDisplay x;
};

TEST_F(PanelOnTop, GoesBackAboveWindowsMappedFullscreenOrKeptAbove) {
    Helper helper;
    const Window panel = showPanel(helper);
    ASSERT_NE(panel, 0u);
    expectOnTop(panel, "showing");

    // Another window mapped over the corner.
    Fixture over(
        {.appId = "dev.computerhelper.Over", .title = "Over", .geometry = "700x400+1000+0"});
    ASSERT_TRUE(over.ready());
    ASSERT_TRUE(XTestDisplay::eventually([&] { return x.viewable(over.window()); }));
    expectOnTop(panel, "a map");
    // Another program's pop-up, which no window manager stacks, mapped over it.
    auto area = x.workArea().value_or(Box{0, 0, DisplayWidth(x.display(), 0), 0});
    Intruder popup(
        {"--geometry", "400x200+" + std::to_string(area.x + area.width - 400) + "+0", "--popup"});
    ASSERT_NE(popup.window(), 0u);
    ASSERT_TRUE(XTestDisplay::eventually([&] { return overlaps(popup.window(), panel); }));
    expectOnTop(panel, "a pop-up's map");
    // And raised again by its program.
    XRaiseWindow(x.display(), popup.window());
    XSync(x.display(), False);
    expectOnTop(panel, "a pop-up's raise");

    if (windowManager() == "none") return;  // without one nothing is fullscreen or kept above
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});

    for (const char* mode : {"fullscreen", "keep-above"}) {
        SCOPED_TRACE(mode);
        EventSource cover(
            commandWith(STOP_COVER_WINDOW_BINARY, {"--app-id", kCoverId, "--mode", mode}));
        auto ready = cover.waitFor("ready", 15s);
        ASSERT_TRUE(ready.has_value());
        const Window window = (*ready)["window"].get<Window>();
        ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == window; }, 10s))
            << "the cover maker did not come to the front";
        auto box = x.geometry(window);
        ASSERT_TRUE(box.has_value());
        helper.ok({{"op", "click"},
                   {"x", box->x + box->width / 2},
                   {"y", box->y + box->height / 2},
                   {"apps", {kCoverId}}});
        auto covering = cover.waitFor("covering", 10s);
        ASSERT_TRUE(covering.has_value()) << "the click covered nothing";
        const Window coverWindow = (*covering)["window"].get<Window>();
        ASSERT_TRUE(XTestDisplay::eventually([&] { return overlaps(coverWindow, panel); }))
            << "the covering window is not over the panel's place";
        expectOnTop(panel, mode);
        cover.process().signal(SIGTERM);
        cover.process().wait();
    }

    // F11 into gedit.
    Program gedit("/usr/bin/gedit", {"--new-window"});
    auto geditWindow = x.waitForWindowOfPid(gedit.process().pid());
    ASSERT_TRUE(geditWindow.has_value()) << "gedit showed no window";
    ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == *geditWindow; }, 10s));
    Json f11;
    ASSERT_TRUE(XTestDisplay::eventually(
        [&] {
            f11 = helper.request({{"op", "key"}, {"keys", {"f11"}}, {"apps", {"org.gnome.gedit"}}});
            return f11.value("ok", false);
        },
        15s))
        << f11.dump();
    ASSERT_TRUE(XTestDisplay::eventually([&] { return overlaps(*geditWindow, panel); }, 10s))
        << "gedit did not go fullscreen";
    expectOnTop(panel, "F11 in gedit");
}

// Showing the panel leaves the focus, and the frontmost application, where they were; the
// panel is at its place (top-right, 12 inside the work area) on every window manager.
TEST_F(PanelOnTop, NeverTakesTheFocusAndSitsAtItsPlace) {
    SCOPED_TRACE(windowManager());
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    const bool managed = windowManager() != "none";
    if (managed) {
        ASSERT_TRUE(XTestDisplay::eventually([&] { return x.activeWindow() == fixture.window(); }));
    } else {
        XSetInputFocus(x.display(), fixture.window(), RevertToParent, CurrentTime);
        XSync(x.display(), False);
    }
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    // Where the window manager (or the test) put the focus: on the fixture's window or on a
    // window of the window manager's that stands for it.
    // The window manager may still move it between the application's windows: read once it
    // and the active window have stayed put for a moment.
    Window before = 0, again = 0;
    int revert = 0;
    XTestDisplay::eventually([&] {
        XGetInputFocus(x.display(), &before, &revert);
        Window active = x.activeWindow();
        std::this_thread::sleep_for(300ms);
        XGetInputFocus(x.display(), &again, &revert);
        return before == again && active == x.activeWindow();
    });
    if (managed) {
        ASSERT_EQ(x.activeWindow(), fixture.window()) << "the window manager let go of it";
    }
    const Window panel = showPanel(helper);
    ASSERT_NE(panel, 0u);
    auto area = x.workArea();
    Box screen{0, 0, DisplayWidth(x.display(), 0), DisplayHeight(x.display(), 0)};
    const Box place = area.value_or(screen);
    auto box = x.geometry(panel);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->x + box->width, place.x + place.width - kInset) << *box << " in " << place;
    EXPECT_EQ(box->y, place.y + kInset) << *box << " in " << place;

    // A moment for a window manager that would act on the map.
    std::this_thread::sleep_for(300ms);
    Window focus = 0;
    XGetInputFocus(x.display(), &focus, &revert);
    EXPECT_EQ(focus, before) << "the input focus moved to " << describe(x, focus);
    if (managed) {
        EXPECT_EQ(x.activeWindow(), fixture.window());
    }
    // Clicking the panel's label does not move it either.
    x.click(box->x + 20, box->y + box->height / 2);
    std::this_thread::sleep_for(100ms);
    XGetInputFocus(x.display(), &focus, &revert);
    EXPECT_EQ(focus, before) << "a click on the panel took the focus; it is on "
                             << x.wmClass(focus).second << " (panel " << panel << ")";
    if (managed) {
        EXPECT_EQ(x.activeWindow(), fixture.window());
        // The helper sees the application, not itself, in front.
        Json focused = helper.ok({{"op", "focused"}});
        EXPECT_EQ(focused["app"]["pid"], fixture.pid()) << focused.dump();
    }
}

}  // namespace
}  // namespace ch::testing::desktop
