// Input over XTest, checked where it lands: a GTK window of the test's own on the virtual
// desktop receives the clicks, keys, text and wheel turns the helper's commands make. The
// commands run through the whole helper; only the target guard reads a simulated desktop
// whose frontmost application is allowed, so what is checked here is the synthesis itself.

// GoogleTest before Xlib, whose None macro would break its templates.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "platform/key_tables.h"
#include "platform/sim/sim_desktop.h"
#include "platform/x11/glib_main_loop.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"
#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_keyboard.h"

namespace ch {
namespace {

using namespace std::chrono_literals;
using platform::x11::X11Connection;
using Clock = std::chrono::steady_clock;

// The whole response line of a command that succeeded.
const Json kOk = {{"id", 1}, {"ok", true}, {"result", {{"ok", true}}}};

// Runs GLib's loop (GTK and the helper's timers) until `done` holds or two seconds pass.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time) {
    auto until = Clock::now() + time;
    pumpUntil([&] { return Clock::now() >= until; }, time + 100ms);
}

// The guard's view: one allowed application in front, its whole screen its own, a plain
// text field focused. It is this process, whose window the test shows: the X server names the
// maker of the window under the pointer, and the events go there only when that is the target.
Json guardScenario() {
    const int pid = static_cast<int>(getpid());
    return Json{
        {"permissions", {{"accessibility", true}}},
        {"frontmost", pid},
        {"apps",
         {{{"pid", pid},
           {"bundleId", "org.example.fixture"},
           {"name", "Fixture"},
           {"focus", "field"}}}},
        {"windows", {{{"pid", pid}, {"frame", {0, 0, 1920, 1080}}}}},
        {"elements", {{"field", {{"AXRole", "AXTextField"}}}}},
    };
}

std::vector<KeySym> keyboardMapping(Display* dpy) {
    int lo = 0, hi = 0, width = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &width);
    std::vector<KeySym> out(syms, syms + (hi - lo + 1) * width);
    XFree(syms);
    return out;
}

struct Fixture {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* button = nullptr;
    GtkWidget* view = nullptr;
    GtkAdjustment* vertical = nullptr;
    GtkAdjustment* horizontal = nullptr;
    int clicks = 0;
    std::vector<unsigned> pressedButtons;  // of presses on the button
    int entryFocusOuts = 0;
};

class X11InputTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        int argc = 0;
        char** argv = nullptr;
        ASSERT_TRUE(gtk_init_check(&argc, &argv))
            << "no display: run under scripts/virtual-desktop";
        connection_ = X11Connection::open().release();
        ASSERT_NE(connection_, nullptr);
        ASSERT_TRUE(connection_->extensions().xtest);
        loop_ = new platform::x11::GlibMainLoop();
        events_ = new platform::x11::X11Events(connection_, *loop_);
        sim_ = new platform::sim::SimDesktop(platform::sim::Scenario::fromJson(guardScenario()),
                                             *loop_);
        platform::Desktop desktop = sim_->desktop();
        desktop.loop = loop_;
        events_->plugInto(desktop);
        helper_ = new ComputerHelper(desktop, [](std::string_view line) {
            Json parsed = Json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("id")) lastResponse_ = parsed;
        });
        makeWindow();
    }

    static void makeWindow() {
        Fixture& f = fixture_;
        f.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(f.window), 600, 500);
        gtk_window_move(GTK_WINDOW(f.window), 100, 100);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_add(GTK_CONTAINER(f.window), box);
        f.entry = gtk_entry_new();
        gtk_box_pack_start(GTK_BOX(box), f.entry, FALSE, FALSE, 0);
        f.button = gtk_button_new_with_label("Press");
        gtk_box_pack_start(GTK_BOX(box), f.button, FALSE, FALSE, 0);
        g_signal_connect(f.button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                             static_cast<Fixture*>(data)->clicks++;
                         }),
                         &f);
        g_signal_connect(f.entry, "focus-out-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<Fixture*>(data)->entryFocusOuts++;
                             return FALSE;
                         }),
                         &f);
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_widget_set_size_request(scrolled, 500, 300);
        f.view = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(f.view), GTK_WRAP_NONE);
        g_signal_connect(f.button, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                             static_cast<Fixture*>(data)->pressedButtons.push_back(e->button);
                             return FALSE;
                         }),
                         &f);
        gtk_container_add(GTK_CONTAINER(scrolled), f.view);
        gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
        f.vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
        f.horizontal = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled));
        gtk_widget_show_all(f.window);
        gtk_window_present(GTK_WINDOW(f.window));
        ASSERT_TRUE(
            pumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(f.window)); }, 5000ms));
    }

    void SetUp() override {
        Fixture& f = fixture_;
        gtk_entry_set_text(GTK_ENTRY(f.entry), "");
        std::string text;
        for (int i = 0; i < 300; ++i) {
            text += "line " + std::to_string(i) + " " + std::string(200, 'x') + "\n";
        }
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.view)), text.c_str(), -1);

        gtk_widget_grab_focus(f.entry);
        gtk_adjustment_set_value(f.vertical, 0);
        gtk_adjustment_set_value(f.horizontal, 0);
        // Clicks of one test must not pair with those of the one before into a double click,
        // and what the test before caused must have arrived before the counts start.
        pumpFor(500ms);
        f.clicks = 0;
        f.pressedButtons.clear();
        f.entryFocusOuts = 0;
    }

    // Serves one request through the helper and returns its response.
    static Json serve(Json request) {
        request["id"] = 1;
        request["apps"] = {"org.example.fixture"};
        bool done = false;
        lastResponse_ = Json();
        platform::spawn(serveOne(request.dump(), done));
        EXPECT_TRUE(pumpUntil([&] { return done; }, 20000ms));
        return lastResponse_;
    }

    // The centre of a widget in global coordinates.
    static Json centreOf(GtkWidget* widget, double fx = 0.5) {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(fixture_.window), &ox, &oy);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        int wx = 0, wy = 0;
        gtk_widget_translate_coordinates(widget, fixture_.window, 0, 0, &wx, &wy);
        platform::Point p = connection_->toGlobal(ox + wx + a.width * fx, oy + wy + a.height / 2);
        return Json{{"x", p.x}, {"y", p.y}};
    }

    static std::string entryText() { return gtk_entry_get_text(GTK_ENTRY(fixture_.entry)); }

    static platform::Task<void> serveOne(std::string line, bool& done) {
        // The response line is captured by the helper's writer.
        RequestLine request{std::move(line), false};
        co_await serveRequest(std::move(request), *helper_);
        done = true;
    }

    static inline X11Connection* connection_ = nullptr;
    static inline platform::x11::GlibMainLoop* loop_ = nullptr;
    static inline platform::x11::X11Events* events_ = nullptr;
    static inline platform::sim::SimDesktop* sim_ = nullptr;
    static inline ComputerHelper* helper_ = nullptr;
    static inline Fixture fixture_;
    static inline Json lastResponse_;
};

TEST_F(X11InputTest, ClickPressesTheButtonOnce) {
    Json at = centreOf(fixture_.button);
    EXPECT_EQ(serve({{"op", "click"}, {"x", at["x"]}, {"y", at["y"]}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return fixture_.clicks == 1; }));
    pumpFor(100ms);
    EXPECT_EQ(fixture_.clicks, 1);
}

TEST_F(X11InputTest, DoubleClickSelectsAWordOfTheEntry) {
    // NOTE: on a loaded machine (the desktop tests two at a time on two CPUs) the entry has
    // now and then taken the two clicks as two single clicks, about once in six runs of the
    // suite; the cause is not known. A double click that never selects fails all attempts.
    bool selected = false;
    int start = 0, end = 0;
    for (int attempt = 1; attempt <= 3 && !selected; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        gtk_entry_set_text(GTK_ENTRY(fixture_.entry), "alpha bravo");
        pumpFor(attempt == 1 ? 0ms : 600ms);  // not a third click of the attempt before
        // About the middle of "bravo": the text starts at the entry's left edge.
        Json at = centreOf(fixture_.entry);
        PangoLayout* layout = gtk_entry_get_layout(GTK_ENTRY(fixture_.entry));
        PangoRectangle logical;
        pango_layout_index_to_pos(layout, 8, &logical);
        int lx = 0, ly = 0;
        gtk_entry_get_layout_offsets(GTK_ENTRY(fixture_.entry), &lx, &ly);
        int ex = 0, ey = 0;
        gtk_widget_translate_coordinates(fixture_.entry, fixture_.window, 0, 0, &ex, &ey);
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(fixture_.window), &ox, &oy);
        at["x"] = connection_->toGlobal(ox + lx + PANGO_PIXELS(logical.x), 0).x;
        EXPECT_EQ(serve({{"op", "click"}, {"x", at["x"]}, {"y", at["y"]}, {"count", 2}}), kOk);
        selected = pumpUntil([&] {
            return gtk_editable_get_selection_bounds(GTK_EDITABLE(fixture_.entry), &start, &end);
        });
    }
    ASSERT_TRUE(selected) << "no selection";
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 11);
}

TEST_F(X11InputTest, RightClickArrivesAsButtonThree) {
    Json at = centreOf(fixture_.button);
    EXPECT_EQ(serve({{"op", "click"}, {"x", at["x"]}, {"y", at["y"]}, {"button", "right"}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return !fixture_.pressedButtons.empty(); }));
    pumpFor(100ms);
    EXPECT_EQ(fixture_.pressedButtons, std::vector<unsigned>{3});
    EXPECT_EQ(fixture_.clicks, 0);
}

TEST_F(X11InputTest, TypeEntersTheTextExactlyKeepsThePacesAndRestoresTheMapping) {
    auto before = keyboardMapping(connection_->display());
    const std::string text = "Hello 안녕하세요 😀 é";
    auto start = Clock::now();
    EXPECT_EQ(serve({{"op", "type"}, {"text", text}}), kOk);
    auto took = Clock::now() - start;
    EXPECT_TRUE(pumpUntil([&] { return entryText() == text; })) << entryText();
    // 15 characters in one batch of 16 code units: 12 ms each.
    EXPECT_GE(took, 15 * 12ms);
    // Put back once the window has answered the ping that follows the text.
    EXPECT_TRUE(pumpUntil([&] { return keyboardMapping(connection_->display()) == before; }));
}

TEST_F(X11InputTest, ClickRightAfterTypingArrives) {
    // Typing rebinds and restores spare codes; the pointer must not suffer from it.
    EXPECT_EQ(serve({{"op", "type"}, {"text", "가나다 é"}}), kOk);
    Json at = centreOf(fixture_.button);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(serve({{"op", "click"}, {"x", at["x"]}, {"y", at["y"]}}), kOk);
        EXPECT_TRUE(pumpUntil([&] { return fixture_.clicks == i; })) << "click " << i;
        pumpFor(600ms);  // no double click
    }
    EXPECT_EQ(entryText(), "가나다 é");
}

TEST_F(X11InputTest, MoreDistinctCharactersThanSpareCodesTakeSeveralRounds) {
    auto before = keyboardMapping(connection_->display());
    events_->keyboard()->limitSpareCodes(3);
    int bindsBefore = events_->keyboard()->bindCount();
    const std::string text = "가나다라마바사 ÀÉÎ ж";
    EXPECT_EQ(serve({{"op", "type"}, {"text", text}}), kOk);
    events_->keyboard()->limitSpareCodes(SIZE_MAX);
    EXPECT_TRUE(pumpUntil([&] { return entryText() == text; })) << entryText();
    EXPECT_GE(events_->keyboard()->bindCount() - bindsBefore, 4);
    pumpFor(50ms);
    EXPECT_EQ(keyboardMapping(connection_->display()), before);
}

TEST_F(X11InputTest, TypeMixesLayoutKeysShiftedKeysAndLineBreaks) {
    // The entry ends at a line break; the text view keeps it.
    gtk_widget_grab_focus(fixture_.view);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(fixture_.view));
    GtkTextIter begin;
    gtk_text_buffer_get_start_iter(buffer, &begin);
    gtk_text_buffer_place_cursor(buffer, &begin);
    const std::string text = "A~b!{}\n\tZ";
    EXPECT_EQ(serve({{"op", "type"}, {"text", text}}), kOk);
    auto typed = [&] {
        GtkTextIter s, e;
        gtk_text_buffer_get_start_iter(buffer, &s);
        e = s;
        gtk_text_iter_forward_chars(&e, static_cast<gint>(g_utf8_strlen(text.c_str(), -1)));
        char* got = gtk_text_buffer_get_text(buffer, &s, &e, FALSE);
        std::string out = got;
        g_free(got);
        return out;
    };
    EXPECT_TRUE(pumpUntil([&] { return typed() == text; })) << typed();
}

TEST_F(X11InputTest, TypeKeepsTheCaseWhileCapsLockIsOn) {
    Display* dpy = connection_->display();
    XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
    XSync(dpy, False);
    const std::string text = "aB é Ü";
    EXPECT_EQ(serve({{"op", "type"}, {"text", text}}), kOk);
    EXPECT_TRUE(pumpUntil([&] { return entryText() == text; })) << entryText();
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock is left off";
    XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
    XSync(dpy, False);
}

TEST_F(X11InputTest, CtrlAThenBackspaceClearsTheEntry) {
    gtk_entry_set_text(GTK_ENTRY(fixture_.entry), "some words here");
    gtk_editable_set_position(GTK_EDITABLE(fixture_.entry), 4);
    EXPECT_EQ(serve({{"op", "key"}, {"keys", {"ctrl", "a"}}}), kOk);
    EXPECT_EQ(serve({{"op", "key"}, {"keys", {"backspace"}}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return entryText().empty(); })) << entryText();
}

TEST_F(X11InputTest, KeyReleasesItsModifiers) {
    gtk_entry_set_text(GTK_ENTRY(fixture_.entry), "");
    EXPECT_EQ(serve({{"op", "key"}, {"keys", {"shift", "a"}}}), kOk);
    EXPECT_EQ(serve({{"op", "key"}, {"keys", {"b"}}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return entryText() == "Ab"; })) << entryText();
}

TEST_F(X11InputTest, EveryKeyNameMakesAKeyEvent) {
    for (const auto& [name, key] : keyTable()) {
        EXPECT_TRUE(events_->make(nullptr, platform::KeyInput{key, {}, true, false}).has_value())
            << name;
    }
}

TEST_F(X11InputTest, ScrollMovesTheViewInTheDocumentedDirection) {
    Json at = centreOf(fixture_.view);
    // Negative vertical amounts show what is further down, as on the simulated desktop's
    // platform; positive ones go back.
    EXPECT_EQ(serve({{"op", "scroll"}, {"x", at["x"]}, {"y", at["y"]}, {"dy", -300}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return gtk_adjustment_get_value(fixture_.vertical) > 100; }))
        << gtk_adjustment_get_value(fixture_.vertical);
    pumpFor(300ms);  // GTK animates the wheel
    double down = gtk_adjustment_get_value(fixture_.vertical);
    EXPECT_EQ(serve({{"op", "scroll"}, {"x", at["x"]}, {"y", at["y"]}, {"dy", 100}}), kOk);
    EXPECT_TRUE(pumpUntil([&] { return gtk_adjustment_get_value(fixture_.vertical) < down; }));
    // Negative horizontal amounts go right.
    EXPECT_EQ(serve({{"op", "scroll"}, {"x", at["x"]}, {"y", at["y"]}, {"dx", -200}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return gtk_adjustment_get_value(fixture_.horizontal) > 0; }));
}

TEST_F(X11InputTest, SmallScrollAmountsAddUpToAWheelClick) {
    Json at = centreOf(fixture_.view);
    pumpFor(300ms);
    EXPECT_EQ(serve({{"op", "scroll"}, {"x", at["x"]}, {"y", at["y"]}, {"dy", -30}}), kOk);
    pumpFor(300ms);
    EXPECT_EQ(gtk_adjustment_get_value(fixture_.vertical), 0);
    EXPECT_EQ(serve({{"op", "scroll"}, {"x", at["x"]}, {"y", at["y"]}, {"dy", -30}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return gtk_adjustment_get_value(fixture_.vertical) > 0; }));
    // What is left over (10 pixels down) waits for the next request: cancel it.
    EXPECT_EQ(serve({{"op", "scroll"}, {"x", at["x"]}, {"y", at["y"]}, {"dy", 10}}), kOk);
}

TEST_F(X11InputTest, AnotherClientsKeyboardGrabIsSecureInput) {
    EXPECT_FALSE(platform::x11::keyboardGrabbedElsewhere(*connection_));
    Display* prompt = XOpenDisplay(nullptr);
    ASSERT_NE(prompt, nullptr);
    ASSERT_EQ(XGrabKeyboard(prompt, DefaultRootWindow(prompt), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(prompt, False);
    EXPECT_TRUE(platform::x11::keyboardGrabbedElsewhere(*connection_));
    XUngrabKeyboard(prompt, CurrentTime);
    XCloseDisplay(prompt);
    EXPECT_FALSE(platform::x11::keyboardGrabbedElsewhere(*connection_));
}

TEST_F(X11InputTest, TheProbeLeavesTheFocusedEntryAlone) {
    EXPECT_EQ(serve({{"op", "type"}, {"text", "ab"}}), kOk);
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(platform::x11::keyboardGrabbedElsewhere(*connection_));
    EXPECT_EQ(serve({{"op", "type"}, {"text", "cd"}}), kOk);
    EXPECT_TRUE(pumpUntil([] { return entryText() == "abcd"; })) << entryText();
    EXPECT_EQ(fixture_.entryFocusOuts, 0);
    EXPECT_TRUE(gtk_widget_has_focus(fixture_.entry));
}

// The pixel-to-click rule on its own: amounts in a row, the clicks each gives, and what is
// left over after it.
TEST(WheelAxis, CarriesRemaindersWithTheirSign) {
    struct Step {
        int64_t pixels, clicks, pending;
    };
    const std::vector<std::vector<Step>> cases = {
        {{-30, 0, -30}, {-30, -1, -10}, {10, 0, 0}}, {{120, 2, 20}, {29, 0, 49}, {1, 1, 0}},
        {{-49, 0, -49}, {98, 0, 49}, {-99, -1, 0}},  {{100000, 2000, 0}, {-100000, -2000, 0}},
        {{0, 0, 0}, {7, 0, 7}, {0, 0, 7}},
    };
    for (const auto& steps : cases) {
        platform::x11::WheelAxis axis;
        for (const auto& step : steps) {
            EXPECT_EQ(axis.clicks(step.pixels), step.clicks) << step.pixels;
            EXPECT_EQ(axis.pending(), step.pending) << step.pixels;
        }
    }
    EXPECT_EQ(platform::x11::verticalClicks(3).button, platform::x11::kWheelUp);
    EXPECT_EQ(platform::x11::verticalClicks(-3).button, platform::x11::kWheelDown);
    EXPECT_EQ(platform::x11::horizontalClicks(2).button, platform::x11::kWheelLeft);
    EXPECT_EQ(platform::x11::horizontalClicks(-2).button, platform::x11::kWheelRight);
    EXPECT_EQ(platform::x11::horizontalClicks(-2).count, 2);
}

TEST(X11EventsWithoutDisplay, CreatesNothing) {
    platform::StdMainLoop loop;
    platform::x11::X11Events events(nullptr, loop);
    EXPECT_EQ(events.createSource(), nullptr);
    EXPECT_FALSE(events.make(
        nullptr, platform::PointerInput{
                     platform::PointerAction::press, platform::PointerButton::left, 1, {10, 10}}));
    EXPECT_FALSE(events.make(nullptr, platform::ScrollInput{{0, 0}, 1, 0}));
    EXPECT_FALSE(events.make(nullptr, platform::KeyInput{platform::Key::a, {}, true, false}));
}

}  // namespace
}  // namespace ch
