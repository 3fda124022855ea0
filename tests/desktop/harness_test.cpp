// The desktop-test infrastructure itself: the fixture application is managed with the
// identity it was given and reports exactly what it receives, and the helper answers through
// the harness. Other desktop tests build on both.

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

TEST(DesktopFixture, IsManagedWithTheIdentityAndGeometryItWasGiven) {
    XTestDisplay x;
    Fixture fixture({.appId = "dev.computerhelper.Probe",
                     .title = "Probe window",
                     .geometry = "400x420+300+200"});
    ASSERT_TRUE(fixture.ready());
    // The window manager lists a window it manages, possibly a moment after mapping it.
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        auto clients = x.clientList();
        return std::find(clients.begin(), clients.end(), fixture.window()) != clients.end();
    }));
    EXPECT_EQ(x.cardinals(fixture.window(), "_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(fixture.pid())});
    EXPECT_EQ(x.string(fixture.window(), "_GTK_APPLICATION_ID"), "dev.computerhelper.Probe");
    EXPECT_EQ(x.string(fixture.window(), "_NET_WM_NAME"), "Probe window");
    auto box = x.geometry(fixture.window());
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->width, 400);
    EXPECT_EQ(box->height, 420);
    // The window manager keeps the requested spot for the frame or the client.
    EXPECT_NEAR(box->x, 300, 10);
    EXPECT_NEAR(box->y, 200, 30);
    // Its widgets lie inside the window, one below the other.
    int lastBottom = 0;
    for (const char* name : {"entry", "password", "button", "log", "area"}) {
        Box w = fixture.widget(name);
        EXPECT_GT(w.width, 0) << name;
        EXPECT_GT(w.height, 0) << name;
        EXPECT_GE(w.y, lastBottom) << name;
        EXPECT_LE(w.y + w.height, box->height) << name;
        lastBottom = w.y + w.height;
    }
}

TEST(DesktopFixture, ReportsClicksKeysTextSelectionAndScrolling) {
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }))
        << "the new window did not become active";

    auto [bx, by] = fixture.widgetCentre(x, "button");
    x.click(bx, by);
    auto press = fixture.waitFor("button");
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(*press, (Json{{"event", "button"},
                            {"widget", "button"},
                            {"button", 1},
                            {"n", 1},
                            {"x", (*press)["x"]},
                            {"y", (*press)["y"]}}));
    EXPECT_TRUE(fixture.waitFor("clicked").has_value());

    // Typing into the entry: the key, then the text.
    auto [ex, ey] = fixture.widgetCentre(x, "entry");
    x.click(ex, ey);
    ASSERT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "button" && e.value("widget", "") == "entry";
    }));
    x.key(XK_h);
    x.key(XK_i);
    auto key = fixture.waitFor("key");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ((*key)["widget"], "entry");
    EXPECT_EQ((*key)["name"], "h");
    EXPECT_EQ((*key)["text"], "h");
    auto text = fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "text" && e.value("text", "") == "hi";
    });
    EXPECT_TRUE(text.has_value());

    // A double click on the word selects it, reported as a press with n 2 and a selection.
    const int wordX = ex - fixture.widget("entry").width / 2 + 20;
    // Past the double-click time, so that the focusing click does not count as the first.
    std::this_thread::sleep_for(1s);
    x.click(wordX, ey);
    x.click(wordX, ey);
    // GTK may report the selection before or after the double-click event.
    std::vector<Json> seen;
    auto doubleClick = fixture.waitFor(
        [](const Json& e) { return e.value("event", "") == "button" && e.value("n", 0) == 2; }, 5s,
        &seen);
    ASSERT_TRUE(doubleClick.has_value()) << Json(seen).dump();
    EXPECT_EQ((*doubleClick)["widget"], "entry");
    const Json wordSelected = {
        {"event", "selection"}, {"widget", "entry"}, {"start", 0}, {"end", 2}, {"text", "hi"}};
    if (std::find(seen.begin(), seen.end(), wordSelected) == seen.end()) {
        EXPECT_TRUE(fixture.waitFor([&](const Json& e) { return e == wordSelected; }, 5s, &seen))
            << Json(seen).dump();
    }

    // The wheel over the log scrolls it down.
    auto [lx, ly] = fixture.widgetCentre(x, "log");
    x.click(lx, ly, 5);
    auto scroll = fixture.waitFor("scroll");
    ASSERT_TRUE(scroll.has_value());
    EXPECT_GT((*scroll)["value"].get<double>(), 0);
    EXPECT_GT((*scroll)["max"].get<double>(), (*scroll)["value"].get<double>());
}

// The log's selection event for the text between two character offsets.
Json logSelection(int start, int end) {
    std::string all;
    for (int line = 0; line < 20; ++line) all += logLineText(line) + "\n";
    return {{"event", "selection"},
            {"widget", "log"},
            {"start", start},
            {"end", end},
            {"text", all.substr(size_t(start), size_t(end - start))}};
}

TEST(DesktopFixture, ReportsTheLogsSelectionCrossingsButtonsAndKeyStates) {
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }));
    ASSERT_GE(fixture.logLines().size(), 4u);
    EXPECT_EQ(fixture.logLines()[0].line, 0);
    EXPECT_EQ(fixture.logLines()[0].x.size(), logLineText(0).size() + 1);
    Display* dpy = x.display();
    auto moveTo = [&](std::pair<int, int> p) {
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), p.first, p.second, CurrentTime);
        XSync(dpy, False);
    };
    auto button = [&](unsigned b, bool down) {
        XTestFakeButtonEvent(dpy, b, down, CurrentTime);
        XSync(dpy, False);
    };

    // A drag from one character to another selects what lies between them.
    const auto from = fixture.logPoint(x, 1, 5), to = fixture.logPoint(x, 3, 9);
    moveTo(from);
    button(1, true);
    for (int i = 1; i <= 4; ++i) {
        moveTo({from.first + (to.first - from.first) * i / 4,
                from.second + (to.second - from.second) * i / 4});
    }
    button(1, false);
    const Json dragged = logSelection(logOffset(1, 5), logOffset(3, 9));
    std::vector<Json> seen;
    EXPECT_TRUE(fixture.waitFor([&](const Json& e) { return e == dragged; }, 5s, &seen))
        << Json(seen).dump();

    // Three clicks in a row select the line (GTK leaves its line end out).
    std::this_thread::sleep_for(1s);
    const auto [lx, ly] = fixture.logPoint(x, 3, 3);
    for (int i = 0; i < 3; ++i) x.click(lx, ly);
    seen.clear();
    const Json line = logSelection(logOffset(3, 0), logOffset(3, int(logLineText(3).size())));
    EXPECT_TRUE(fixture.waitFor([&](const Json& e) { return e == line; }, 5s, &seen))
        << Json(seen).dump();

    // Crossing the button, and the middle button on it.
    moveTo(fixture.widgetCentre(x, "area"));
    fixture.drain(200ms);
    moveTo(fixture.widgetCentre(x, "button"));
    EXPECT_EQ(fixture.waitFor("enter"),
              (Json{{"event", "enter"}, {"widget", "button"}, {"mode", "normal"}}));
    button(2, true);
    button(2, false);
    auto press = fixture.waitFor("button");
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ((*press)["button"], 2);
    EXPECT_EQ((*press)["widget"], "button");
    moveTo(fixture.widgetCentre(x, "area"));
    EXPECT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "leave" && e.value("widget", "") == "button";
    }));

    // Every key press and release, a modifier's too, with the server's time.
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(200ms);
    XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XSync(dpy, False);
    auto down = fixture.waitFor("key-state");
    auto up = fixture.waitFor("key-state");
    ASSERT_TRUE(down && up);
    EXPECT_EQ((*down)["name"], "Shift_L");
    EXPECT_EQ((*down)["down"], true);
    EXPECT_EQ((*up)["name"], "Shift_L");
    EXPECT_EQ((*up)["down"], false);
    EXPECT_GE((*up)["time"].get<long>() - (*down)["time"].get<long>(), 150);
}

TEST(DesktopHarness, TalksToTheRealHelper) {
    Helper helper;
    Json result = helper.ok({{"op", "permissions"}});
    EXPECT_TRUE(result.contains("screen")) << result.dump();
    EXPECT_TRUE(result.contains("accessibility")) << result.dump();
    helper.process().closeInput();
    EXPECT_EQ(helper.process().wait(), 0);
}

}  // namespace
}  // namespace ch::testing::desktop
