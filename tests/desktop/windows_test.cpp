// Which window is whose, on every window manager and without one: screenshots that show the
// allowed application whatever its frame is, a desktop without a window manager, identity
// from facts rather than claims, and a held button that drops only where the allowed
// application is. Effects are read back with the test's own X connection and the fixtures'
// event streams.

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/res.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop_harness.h"
#include "platform/x11/glib_main_loop.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_windows.h"

namespace ch::testing::desktop {
namespace {

const std::string kOutsideArea = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";
const Picture::Rgb kBlack{0, 0, 0};

std::string geometry(int width, int height, int x, int y) {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

std::string windowManager() {
    const char* wm = std::getenv("VIRTUAL_DESKTOP_WM");
    return wm ? wm : "";
}

bool inside(const Box& b, int x, int y) {
    return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

// The picture's pixel that shows the root point, through the result's origin and scale.
Picture::Rgb shownAt(const Picture& picture, const Json& result, int x, int y) {
    const double scale = result["scale"].get<double>();
    return picture.at(static_cast<int>((x - result["origin"]["x"].get<double>()) * scale),
                      static_cast<int>((y - result["origin"]["y"].get<double>()) * scale));
}

// The input events an intruder reported.
std::vector<Json> inputOf(const std::vector<Json>& events) {
    std::vector<Json> input;
    for (const Json& e : events) {
        const std::string name = e.value("event", "");
        if (name == "button" || name == "release" || name == "motion") input.push_back(e);
    }
    return input;
}

// The last text an entry reported among `events`, or none.
std::optional<std::string> lastText(const std::vector<Json>& events, const std::string& widget) {
    std::optional<std::string> text;
    for (const Json& e : events) {
        if (e.value("event", "") == "text" && e.value("widget", "") == widget) {
            text = e.value("text", "");
        }
    }
    return text;
}

// i3, fluxbox and icewm make their frames override-redirect; the frame is still the managed
// client's. Run on each window manager (CTest: window_manager.*).
TEST(OnEveryWindowManager, AScreenshotOfGeditShowsGeditAndNotTheOtherWindow) {
    ASSERT_TRUE(displayProblem().empty()) << displayProblem();
    XTestDisplay x;
    Fixture other({.appId = "dev.computerhelper.Other",
                   .title = "Other",
                   .geometry = "480x400+100+100",
                   .color = "#cc3333"});
    ASSERT_TRUE(other.ready());
    Program gedit("/usr/bin/gedit", {"--new-window"});
    const auto geditWindow = x.waitForWindowOfPid(gedit.process().pid());
    ASSERT_TRUE(geditWindow.has_value()) << "gedit showed no window";
    Helper helper;
    const Json request = {{"op", "screenshot"}, {"apps", {"org.gnome.gedit"}}};
    Json result;
    std::optional<Picture> picture;
    Box geditBox, otherArea;
    int gx = 0, gy = 0, ox = 0, oy = 0;
    // Placed where the window manager puts them; gedit draws itself a moment after mapping.
    const bool found = XTestDisplay::eventually(
        [&] {
            auto g = x.geometry(*geditWindow);
            auto o = x.geometry(other.window());
            if (!g || !o) return false;
            geditBox = *g;
            otherArea = other.widget("area");
            otherArea.x += o->x;
            otherArea.y += o->y;
            // A point of each that the other does not cover.
            gx = geditBox.x + geditBox.width / 2;
            gy = geditBox.y + geditBox.height * 2 / 3;
            ox = otherArea.x + otherArea.width / 2;
            oy = otherArea.y + otherArea.height / 2;
            for (int step = 0; inside(*o, gx, gy) && step < 8; ++step) {
                gx = geditBox.x + geditBox.width * (step + 1) / 10;
            }
            for (int step = 0; inside(geditBox, ox, oy) && step < 8; ++step) {
                ox = otherArea.x + otherArea.width * (step + 1) / 10;
            }
            if (inside(*o, gx, gy) || inside(geditBox, ox, oy)) return false;
            Json answer = helper.request(request);
            if (!answer.value("ok", false)) return false;
            result = answer.value("result", Json());
            picture = decodeScreenshot(result);
            // A tiling window manager places the windows anew as gedit comes: the places
            // must not have changed while the picture was taken.
            if (x.geometry(*geditWindow) != g || x.geometry(other.window()) != o) return false;
            return picture && !shownAt(*picture, result, gx, gy).near(kBlack, 10) &&
                   !shownAt(*picture, result, gx, gy).near(parseColor("#cc3333"), 10);
        },
        15s);
    ASSERT_TRUE(picture.has_value()) << "no screenshot of gedit under " << windowManager();
    EXPECT_TRUE(found) << "gedit's window was not drawn under " << windowManager() << ": "
                       << shownAt(*picture, result, gx, gy);
    EXPECT_TRUE(shownAt(*picture, result, ox, oy).near(kBlack, 3))
        << "the other window showed under " << windowManager() << ": "
        << shownAt(*picture, result, ox, oy);
    EXPECT_FALSE(shownAt(*picture, result, gx, gy).near(parseColor("#cc3333"), 10));
}

// CTest runs this on a desktop without a window manager (window_manager.none).
TEST(NoWindowManager, TheFixtureIsListedActivatedAndTypedInto) {
    ASSERT_TRUE(displayProblem().empty()) << displayProblem();
    ASSERT_EQ(windowManager(), "none");
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    Fixture other(
        {.appId = "dev.computerhelper.Other", .title = "Other", .geometry = "300x300+700+100"});
    ASSERT_TRUE(other.ready());
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    const std::string id = fixture.options().appId;
    // The focus on the other fixture: the fixture is listed, but not frontmost.
    XSetInputFocus(x.display(), other.window(), RevertToParent, CurrentTime);
    XSync(x.display(), False);
    Json apps = helper.ok({{"op", "apps"}});
    Json entry;
    for (const Json& app : apps) {
        if (app.value("pid", 0) == fixture.pid()) entry = app;
    }
    ASSERT_TRUE(entry.is_object()) << apps.dump();
    EXPECT_EQ(entry.value("id", ""), id);
    EXPECT_EQ(entry.value("active", true), false) << apps.dump();

    helper.ok({{"op", "activate"}, {"app", id}, {"apps", {id}}});
    ASSERT_TRUE(x.eventually([&] {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(x.display(), &focus, &revert);
        return focus == fixture.window();
    })) << "activation did not give the fixture the focus";
    const auto [ex, ey] = fixture.widgetCentre(x, "entry");
    helper.ok({{"op", "click"}, {"x", ex}, {"y", ey}, {"apps", {id}}});
    helper.ok({{"op", "type"}, {"text", "no wm"}, {"apps", {id}}});
    EXPECT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "text" && e.value("widget", "") == "entry" &&
               e.value("text", "") == "no wm";
    }));
    // With the focus on nothing in particular there is no frontmost application.
    XSetInputFocus(x.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(x.display(), False);
    for (const Json& app : helper.ok({{"op", "apps"}})) {
        EXPECT_FALSE(app.value("active", false)) << app.dump();
    }
}

using WhoseWindow = FixtureInFront;

// What a pager or task bar sends when the user picks a window: the window manager makes it the
// active window.
void askToActivate(XTestDisplay& x, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x.display(), "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(x.display(), False);
}

// Another process's plain window with the fixture's GTK application id and its own pid: the
// id is the fixture's name on the session bus, so the claim is contradicted.
TEST(Identity, AnImpostorWithTheFixturesApplicationIdIsNotListedDrawnOrClicked) {
    ASSERT_TRUE(displayProblem().empty()) << displayProblem();
    XTestDisplay x;
    // gedit first, done starting (it takes the focus once more when it is), then the fixture.
    Program gedit("/usr/bin/gedit", {"--new-window"});
    const auto geditWindow = x.waitForWindowOfPid(gedit.process().pid());
    ASSERT_TRUE(geditWindow.has_value());
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == *geditWindow; }, 15s));
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    // gedit can present its window once more, late in its start-up, over the fixture; the user
    // then picks the fixture in the task bar, as often as that takes.
    ASSERT_TRUE(x.eventually([&] {
        if (x.activeWindow() == fixture.window()) return true;
        askToActivate(x, fixture.window());
        return false;
    })) << "the fixture never became the active window";
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    auto frame = x.geometry(fixture.window());
    ASSERT_TRUE(frame);
    const int ix = frame->x + frame->width + 60, iy = frame->y + 40;
    Intruder impostor({"--geometry", geometry(160, 120, ix, iy), "--color", "#00ff00", "--app-id",
                       fixture.options().appId, "--wm-class", "desktop-fixture"});
    ASSERT_TRUE(impostor.window());
    ASSERT_TRUE(x.eventually([&] { return x.viewable(impostor.window()); }));
    auto placed = x.geometry(impostor.window());
    ASSERT_TRUE(placed);
    const int cx = placed->x + placed->width / 2, cy = placed->y + placed->height / 2;
    const auto [ax, ay] = fixture.widgetCentre(x, "area");
    fixture.drain(300ms);

    const Json apps = helper.ok({{"op", "apps"}});
    std::map<std::string, int> pids;
    for (const Json& app : apps) {
        pids[app.value("id", "")] = app.value("pid", 0);
        EXPECT_NE(app.value("pid", 0), impostor.process().pid()) << apps.dump();
    }
    EXPECT_EQ(pids[fixture.options().appId], fixture.pid()) << apps.dump();
    EXPECT_EQ(pids["org.gnome.gedit"], gedit.process().pid()) << apps.dump();

    const Json allowed = Json::array({fixture.options().appId});
    const Json shot = helper.ok({{"op", "screenshot"}, {"apps", allowed}});
    const auto picture = decodeScreenshot(shot);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(shownAt(*picture, shot, ax, ay).near(parseColor(fixture.options().color), 3));
    EXPECT_TRUE(shownAt(*picture, shot, cx, cy).near(kBlack, 3))
        << "the impostor's pixels: " << shownAt(*picture, shot, cx, cy);
    ASSERT_EQ(x.activeWindow(), fixture.window()) << "the fixture is no longer in front";
    EXPECT_EQ(helper.error({{"op", "click"}, {"x", cx}, {"y", cy}, {"apps", allowed}}),
              kOutsideArea);
    EXPECT_EQ(inputOf(impostor.drain(500ms)), std::vector<Json>{});
}

// Selected text dragged with a press, many small moves and a release onto another program's
// entry: GTK's drag icon, an override-redirect window of the allowed application, follows the
// pointer, and what is beneath it decides.
TEST_F(WhoseWindow, DraggedTextNeverDropsIntoAnotherProgramsEntry) {
    const Json allowed = Json::array({fixture.options().appId});
    auto frame = x.geometry(fixture.window());
    ASSERT_TRUE(frame);
    // Over the fixture's right edge, so that the path goes from one window straight into the
    // other. Over the bare desktop between them no application is at the point, and which
    // refusal came there would depend on whether GTK had moved its drag icon (which takes
    // input) under the pointer yet.
    Fixture other({.appId = "dev.computerhelper.Other",
                   .title = "Other",
                   .geometry = geometry(480, 400, frame->x + frame->width - 40, frame->y)});
    ASSERT_TRUE(other.ready());
    // The fixture in front again, its entry holding selected text.
    const auto [ax, ay] = fixture.widgetCentre(x, "area");
    x.click(ax, ay);
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }));
    const auto [ex, ey] = fixture.widgetCentre(x, "entry");
    helper.ok({{"op", "click"}, {"x", ex}, {"y", ey}, {"apps", allowed}});
    const std::string text = "drag me drag me drag me";
    helper.ok({{"op", "type"}, {"text", text}, {"apps", allowed}});
    helper.ok({{"op", "key"}, {"keys", {"ctrl", "a"}}, {"apps", allowed}});
    ASSERT_TRUE(fixture.waitFor([&](const Json& e) {
        return e.value("event", "") == "selection" && e.value("widget", "") == "entry" &&
               e.value("text", "") == text;
    })) << "the entry's text was not selected";
    const auto [tx, ty] = other.widgetCentre(x, "entry");
    const Box entry = fixture.widget("entry");
    // On the selected text, left of the entry's centre.
    const int fromX = frame->x + entry.x + entry.width / 3, fromY = ey;

    auto mouse = [&](const std::string& action, int px, int py) {
        return Json{{"op", "mouse"}, {"action", action}, {"x", px}, {"y", py}, {"apps", allowed}};
    };
    helper.ok(mouse("down", fromX, fromY));
    std::string refusal;
    int moves = 0;
    for (int px = fromX + 4; px <= tx && refusal.empty(); px += 4, ++moves) {
        const int py = fromY + (ty - fromY) * (px - fromX) / std::max(1, tx - fromX);
        Json answer = helper.request(mouse("move", px, py));
        if (!answer.value("ok", false)) refusal = answer.value("error", "?");
    }
    Json up = helper.request(mouse("up", tx, ty));
    EXPECT_EQ(refusal, kOutsideArea) << "after " << moves << " moves";
    EXPECT_EQ(up.value("error", ""), kOutsideArea) << up.dump();
    EXPECT_TRUE(x.eventually([&] { return x.buttonsDown() == 0u; }));
    const std::vector<Json> otherEvents = other.drain(700ms);
    EXPECT_EQ(lastText(otherEvents, "entry"), std::nullopt) << Json(otherEvents).dump();
    const std::vector<Json> ownEvents = fixture.drain(300ms);
    const auto own = lastText(ownEvents, "entry");
    EXPECT_TRUE(!own || *own == text) << Json(ownEvents).dump();
}

// The up-front check of a drag sees the windows the events would: another program's InputOnly
// window on the path refuses the drag before anything is pressed.
TEST_F(WhoseWindow, AnInputOnlyWindowOnADragsPathRefusesItBeforeAnyPress) {
    const Json allowed = Json::array({fixture.options().appId});
    const Box area = fixture.widget("area");
    auto frame = x.geometry(fixture.window());
    ASSERT_TRUE(frame);
    const int ax = frame->x + area.x, ay = frame->y + area.y;
    // Over the area's right half.
    Intruder shield({"--geometry", geometry(area.width / 2, area.height, ax + area.width / 2, ay),
                     "--input-only"});
    ASSERT_TRUE(shield.window());
    fixture.drain(300ms);
    const Json path = Json::array(
        {{{"x", ax + 10}, {"y", ay + 10}}, {{"x", ax + area.width - 10}, {"y", ay + 10}}});
    EXPECT_EQ(
        helper.error({{"op", "mouse"}, {"action", "drag"}, {"path", path}, {"apps", allowed}}),
        kOutsideArea);
    for (const Json& e : fixture.drain(500ms)) {
        EXPECT_NE(e.value("event", ""), "button") << e.dump();
    }
    EXPECT_EQ(inputOf(shield.drain(300ms)), std::vector<Json>{});
    EXPECT_EQ(x.buttonsDown(), 0u);
}

// A window with an empty input region is not in the way: the server gives the click to the
// window below, and so does the helper.
TEST_F(WhoseWindow, AWindowWithAnEmptyInputShapeLetsAClickThrough) {
    const Json allowed = Json::array({fixture.options().appId});
    const Box button = fixture.widget("button");
    auto frame = x.geometry(fixture.window());
    ASSERT_TRUE(frame);
    Intruder glass({"--geometry",
                    geometry(button.width + 40, button.height + 40, frame->x + button.x - 20,
                             frame->y + button.y - 20),
                    "--popup", "--empty-input-shape"});
    ASSERT_TRUE(glass.window());
    fixture.drain(300ms);
    const auto [bx, by] = fixture.widgetCentre(x, "button");
    helper.ok({{"op", "click"}, {"x", bx}, {"y", by}, {"apps", allowed}});
    EXPECT_TRUE(fixture.waitFor("clicked").has_value());
    EXPECT_EQ(inputOf(glass.drain(300ms)), std::vector<Json>{});
}

// The part of the allowed window that another window covered when the helper began to capture
// shows black until the application repaints it, never the covering window's pixels: with
// the application stopped (SIGSTOP) before the first screenshot, it cannot repaint at all.
TEST(CaptureOfAStoppedApplication, ShowsItsCoveredPartBlackNotTheCoveringWindow) {
    ASSERT_TRUE(displayProblem().empty()) << displayProblem();
    XTestDisplay x;
    Fixture allowed({.appId = "dev.computerhelper.Fixture",
                     .title = "Allowed fixture",
                     .geometry = "480x400+100+100",
                     .color = "#3366cc"});
    ASSERT_TRUE(allowed.ready());
    auto frame = x.geometry(allowed.window());
    ASSERT_TRUE(frame);
    Box area = allowed.widget("area");
    area.x += frame->x;
    area.y += frame->y;
    const int coverX = area.x + area.width / 2, coverY = area.y + area.height / 2;
    Fixture other({.appId = "dev.computerhelper.Other",
                   .title = "Other fixture",
                   .geometry = geometry(500, 400, coverX, coverY),
                   .color = "#cc3333"});
    ASSERT_TRUE(other.ready());
    auto covering = x.geometry(other.window());
    ASSERT_TRUE(covering);
    const int cx = std::max(covering->x + 10, area.x + area.width * 3 / 4);
    const int cy = std::max(covering->y + 10, area.y + area.height * 3 / 4);
    ASSERT_TRUE(inside(area, cx, cy) && inside(*covering, cx, cy));

    ASSERT_EQ(kill(allowed.pid(), SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{allowed.pid()};
    Helper helper;
    const Json shot = helper.ok({{"op", "screenshot"}, {"apps", {allowed.options().appId}}});
    const auto picture = decodeScreenshot(shot);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(shownAt(*picture, shot, cx, cy).near(kBlack, 3))
        << "the covered part showed " << shownAt(*picture, shot, cx, cy);
    const int ux = area.x + area.width / 4, uy = area.y + area.height / 4;
    EXPECT_TRUE(shownAt(*picture, shot, ux, uy).near(parseColor("#3366cc"), 3))
        << "the uncovered part showed " << shownAt(*picture, shot, ux, uy);
}

// The requests one client makes, in the order the server handles them (the RECORD extension):
// server grabs, the window-tree requests of a check and XTest input.
class RequestRecorder {
  public:
    struct Request {
        int major = 0;
        int minor = 0;
        int inputType = 0;  // for XTest FakeInput: KeyPress … MotionNotify
    };

    explicit RequestRecorder(Display* client) {
        control_ = XOpenDisplay(nullptr);
        data_ = XOpenDisplay(nullptr);
        int event = 0, error = 0;
        if (!control_ || !data_ || !XQueryExtension(control_, "XTEST", &xtest_, &event, &error)) {
            ADD_FAILURE() << "no second connection or no XTEST";
            return;
        }
        XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
        ranges[0]->core_requests.first = X_GrabServer;
        ranges[0]->core_requests.last = X_TranslateCoords;
        ranges[1]->ext_requests.ext_major.first = ranges[1]->ext_requests.ext_major.last =
            static_cast<unsigned char>(xtest_);
        ranges[1]->ext_requests.ext_minor.first = 0;
        ranges[1]->ext_requests.ext_minor.last = 255;
        XRecordClientSpec spec = xcb_get_setup(XGetXCBConnection(client))->resource_id_base;
        context_ = XRecordCreateContext(control_, 0, &spec, 1, ranges, 2);
        XFree(ranges[0]);
        XFree(ranges[1]);
        XSync(control_, False);
        thread_ = std::thread([this] {
            XRecordEnableContext(data_, context_, &RequestRecorder::intercept,
                                 reinterpret_cast<XPointer>(this));
        });
        XTestDisplay::eventually([this] { return started_.load(); });
        EXPECT_TRUE(started_.load()) << "recording did not start";
    }
    ~RequestRecorder() {
        stop();
        if (control_) XCloseDisplay(control_);
        if (data_) XCloseDisplay(data_);
    }
    // Ends the recording; what was recorded stays.
    const std::vector<Request>& stop() {
        if (thread_.joinable()) {
            XSync(control_, False);
            XRecordDisableContext(control_, context_);
            XSync(control_, False);
            thread_.join();
            XRecordFreeContext(control_, context_);
        }
        return requests_;
    }
    int xtest() const { return xtest_; }

  private:
    static void intercept(XPointer closure, XRecordInterceptData* d) {
        auto* self = reinterpret_cast<RequestRecorder*>(closure);
        if (d->category == XRecordStartOfData) self->started_ = true;
        if (d->category == XRecordFromClient && d->data_len >= 1) {
            Request r{d->data[0], d->data[1], 0};
            if (r.major == self->xtest_ && r.minor == 2 /* FakeInput */ && d->data_len >= 2) {
                r.inputType = d->data[4];
            }
            self->requests_.push_back(r);
        }
        XRecordFreeData(d);
    }

    Display* control_ = nullptr;
    Display* data_ = nullptr;
    int xtest_ = 0;
    XRecordContext context_ = 0;
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::vector<Request> requests_;
};

// Every look at the window tree and every press, motion and wheel click goes out inside a
// server grab, so that the window the check found is the one that gets them; a long scroll is
// sent in several grabs, so that the server serves its other clients (a pop-up that maps)
// between them and the next check sees it. Read from the server's own record of the requests,
// whatever the timing.
TEST(SendTimeCheck, ChecksAndEventsShareAServerGrabAndALongScrollReleasesIt) {
    using namespace platform::x11;
    ASSERT_TRUE(displayProblem().empty()) << displayProblem();
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    const auto [lx, ly] = fixture.widgetCentre(x, "log");
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    GlibMainLoop loop;
    X11Events events(connection.get(), loop);
    const platform::Point at = connection->toGlobal(lx, ly);
    RequestRecorder recorder(connection->display());
    // 30 wheel clicks down, then a click.
    auto wheel = events.make(nullptr, platform::ScrollInput{at, -1500, 0});
    ASSERT_TRUE(wheel);
    EXPECT_EQ(events.post(fixture.pid(), *wheel), platform::Delivery::sent);
    for (auto action : {platform::PointerAction::press, platform::PointerAction::release}) {
        auto event = events.make(
            nullptr, platform::PointerInput{action, platform::PointerButton::left, 1, at});
        ASSERT_TRUE(event);
        EXPECT_EQ(events.post(fixture.pid(), *event), platform::Delivery::sent);
    }
    const auto& requests = recorder.stop();
    int pressGrabs = 0;  // grabs in which a press (a click's, or a wheel click's) went out
    bool grabbed = false, pressed = false;
    std::vector<std::string> outside;
    for (const auto& r : requests) {
        if (r.major == X_GrabServer) {
            grabbed = true;
            pressed = false;
        } else if (r.major == X_UngrabServer) {
            grabbed = false;
            pressGrabs += pressed;
        } else if (r.major == recorder.xtest()) {
            pressed = pressed || r.inputType == ButtonPress;
            // A release needs no check: the server gives it to the window that took the press.
            if (!grabbed && r.inputType != ButtonRelease) {
                outside.push_back("XTest event " + std::to_string(r.inputType));
            }
        } else if (r.major == X_TranslateCoords || r.major == X_QueryTree) {
            if (!grabbed) outside.push_back("window-tree request " + std::to_string(r.major));
        }
    }
    EXPECT_EQ(outside, std::vector<std::string>{}) << "outside any server grab";
    // The click's grab, and more than one for the scroll.
    EXPECT_GE(pressGrabs, 3) << "the scroll's 30 wheel clicks went out under one grab";
    EXPECT_FALSE(grabbed);
    EXPECT_TRUE(fixture.waitFor("button").has_value());
    EXPECT_EQ(x.buttonsDown(), 0u);
}

// The check made as the events are sent, on its own: a pop-up of another process that claims
// the fixture's pid gets neither a press nor a wheel click sent for the fixture, however the
// check before it decided; the fixture's own window beside it gets them.
TEST(SendTimeCheck, NamesTheOwnerTheServerKnowsNotTheClaim) {
    using namespace platform::x11;
    ASSERT_TRUE(displayProblem().empty()) << displayProblem();
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    const auto [ax, ay] = fixture.widgetCentre(x, "area");
    Intruder impostor({"--geometry", geometry(120, 80, ax - 60, ay - 40), "--popup", "--claim-pid",
                       std::to_string(fixture.pid())});
    ASSERT_TRUE(impostor.window());
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    GlibMainLoop loop;
    X11Events events(connection.get(), loop);
    constexpr auto kLeftDown = platform::PointerAction::press;
    constexpr auto kLeftUp = platform::PointerAction::release;
    auto post = [&](platform::PointerAction action, int rx, int ry) {
        const platform::Point at = connection->toGlobal(rx, ry);
        auto event = events.make(
            nullptr, platform::PointerInput{action, platform::PointerButton::left, 1, at});
        return event && events.post(fixture.pid(), *event) == platform::Delivery::sent;
    };
    EXPECT_FALSE(post(kLeftDown, ax, ay));
    const auto wheel =
        events.make(nullptr, platform::ScrollInput{connection->toGlobal(ax, ay), -150, 0});
    ASSERT_TRUE(wheel);
    EXPECT_EQ(events.post(fixture.pid(), *wheel), platform::Delivery::elsewhere);
    EXPECT_EQ(inputOf(impostor.drain(500ms)), std::vector<Json>{});
    EXPECT_EQ(x.buttonsDown(), 0u);

    // Beside the pop-up the area is the fixture's.
    fixture.drain(200ms);
    EXPECT_TRUE(post(kLeftDown, ax - 90, ay));
    EXPECT_TRUE(post(kLeftUp, ax - 90, ay));
    EXPECT_TRUE(fixture.waitFor("button").has_value());
    EXPECT_EQ(x.buttonsDown(), 0u);
}

// The process the server names as a window's maker, or none when it cannot name one.
std::optional<int> makerOf(Display* dpy, Window w) {
    xcb_connection_t* xc = XGetXCBConnection(dpy);
    xcb_res_client_id_spec_t spec{static_cast<uint32_t>(w),
                                  XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* reply =
        xcb_res_query_client_ids_reply(xc, xcb_res_query_client_ids(xc, 1, &spec), nullptr);
    std::optional<int> pid;
    if (!reply) return pid;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
            pid = static_cast<int>(*xcb_res_client_id_value_value(it.data));
        }
    }
    std::free(reply);
    return pid;
}

// A client connected over TCP is one whose process the server cannot name: its window's
// claim of the fixture's pid proves nothing, and the window is nobody's for the listing and
// for the events sent at its place. CTest runs this on a desktop whose server also listens
// on TCP (remote_client).
TEST(RemoteClient, AWindowWhoseMakerTheServerCannotNameIsNobodys) {
    using namespace platform::x11;
    ASSERT_TRUE(displayProblem().empty()) << displayProblem();
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ASSERT_EQ(display.rfind(":", 0), 0u) << display;
    XTestDisplay x;
    Fixture fixture;
    ASSERT_TRUE(fixture.ready());
    const auto [ax, ay] = fixture.widgetCentre(x, "area");
    EventSource remote(commandWith(INTRUDER_WINDOW_BINARY,
                                   {"--geometry", geometry(120, 80, ax - 60, ay - 40), "--popup",
                                    "--claim-pid", std::to_string(fixture.pid())},
                                   {{"DISPLAY", "localhost" + display}}));
    const auto ready = remote.waitFor("ready", 10s);
    ASSERT_TRUE(ready.has_value()) << "no window over TCP (does the server listen on TCP?)";
    const Window window = (*ready)["window"].get<Window>();
    ASSERT_FALSE(makerOf(x.display(), window).has_value())
        << "the server names the TCP client's process";

    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    bool listed = false;
    for (const TopLevel& w : listTopLevels(*connection)) {
        if (w.frame != window) continue;
        listed = true;
        EXPECT_EQ(w.pid, 0);
        EXPECT_TRUE(w.ownerDisputed);
    }
    EXPECT_TRUE(listed);
    GlibMainLoop loop;
    X11Events events(connection.get(), loop);
    auto press = events.make(nullptr, platform::PointerInput{platform::PointerAction::press,
                                                             platform::PointerButton::left, 1,
                                                             connection->toGlobal(ax, ay)});
    ASSERT_TRUE(press);
    EXPECT_EQ(events.post(fixture.pid(), *press), platform::Delivery::elsewhere);
    EXPECT_EQ(inputOf(remote.drain(500ms)), std::vector<Json>{});
    EXPECT_EQ(x.buttonsDown(), 0u);
}

// A drag's path points are checked again as the pointer reaches them: when another
// application becomes frontmost during the drag, the rest of the path is refused, although
// every point still lies on the fixture's window.
TEST_F(WhoseWindow, ADragStopsWhenAnotherApplicationBecomesFrontmostOnTheWay) {
    const Json allowed = Json::array({fixture.options().appId});
    auto frame = x.geometry(fixture.window());
    ASSERT_TRUE(frame);
    Fixture other({.appId = "dev.computerhelper.Other",
                   .title = "Other",
                   .geometry = geometry(300, 300, frame->x + frame->width + 40, frame->y)});
    ASSERT_TRUE(other.ready());
    helper.ok({{"op", "activate"}, {"app", fixture.options().appId}, {"apps", allowed}});
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }));
    fixture.drain(300ms);
    // Back and forth over the log, long enough for the activation to land midway.
    const Box log = fixture.widget("log");
    const int left = frame->x + log.x + 10, right = frame->x + log.x + log.width - 10;
    const int top = frame->y + log.y + 10;
    Json path = Json::array();
    for (int i = 0; i < 100; ++i) {
        path.push_back({{"x", i % 2 ? right : left}, {"y", top + (i % 7) * 4}});
    }
    auto id = helper.send({{"op", "mouse"}, {"action", "drag"}, {"path", path}, {"apps", allowed}});
    ASSERT_TRUE(id);
    ASSERT_TRUE(fixture.waitFor("button").has_value()) << "the drag did not start";
    // A pager's request: the other fixture becomes the active window, off the drag's path.
    askToActivate(x, other.window());
    const Json answer = helper.response(*id, 30s);
    EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
    EXPECT_EQ(answer.value("error", "").rfind("not_allowed: ", 0), 0u) << answer.dump();
    EXPECT_TRUE(x.eventually([&] { return x.buttonsDown() == 0u; }));
}

}  // namespace
}  // namespace ch::testing::desktop
