// The simulated desktop as the scenario format describes it.

#include "platform/sim/sim_desktop.h"

#include <gtest/gtest.h>

#include "platform/main_loop.h"

namespace ch::platform::sim {
namespace {

using nlohmann::json;

// Checks how a scenario is read and how the simulated desktop built from it answers. The Scenario
// tests call fromJson or fromText and look at the resulting fields or the ScenarioError. The
// SimTest tests hand a JSON scenario to load(), which puts a fresh desktop on the fixture's loop,
// and then question the desktop's accessibility, workspace, permission and capture parts. Delayed
// reads advance a simulated clock, so expected times are exact sums. The loop is declared before
// the desktop and is therefore destroyed after it.
class SimTest : public ::testing::Test {
  protected:
    // emplace destroys the desktop of an earlier load, so a reference from that call must not be
    // used after the next one.
    SimDesktop& load(const json& scenario) {
        desktop_.emplace(Scenario::fromJson(scenario), loop_);
        return *desktop_;
    }
    StdMainLoop loop_;
    std::optional<SimDesktop> desktop_;
};

TEST(Scenario, DefaultsMakeAnEmptySupportedDesktop) {
    Scenario s = Scenario::fromJson(json::object());
    EXPECT_EQ(s.osVersion, (OsVersion{14, 2, 0}));
    EXPECT_FALSE(s.screenGranted);
    EXPECT_FALSE(s.accessibilityGranted);
    EXPECT_FALSE(s.frontmost);
    EXPECT_EQ(s.mainDisplay, 0);
    EXPECT_TRUE(s.apps.empty());
}

TEST(Scenario, MalformedScenariosAreRefused) {
    // Each entry is well-formed JSON, so json::parse succeeds and the refusal has to come from
    // fromJson. Among them are wrong types, a missing pid or frame, a fractional pid, a frame of
    // three numbers and a negative delay.
    const char* bad[] = {
        R"([])",
        R"({"osVersion":"fourteen"})",
        R"({"permissions":{"screen":1}})",
        R"({"apps":[{"bundleId":"x"}]})",
        R"({"apps":[{"pid":"1"}]})",
        R"({"apps":[{"pid":1.5}]})",
        R"({"apps":{"pid":1}})",
        R"({"windows":[{"pid":1}]})",
        R"({"windows":[{"pid":1,"frame":[0,0,10]}]})",
        R"({"windows":[{"pid":1,"frame":[0,0,10,10],"color":"#12345"}]})",
        R"({"displays":[{"frame":"full"}]})",
        R"({"elements":{"a":{"AXTitle":{"element":5}}}})",
        R"({"elements":{"a":{"AXTitle":{"point":[1]}}}})",
        R"({"elements":{"a":{"AXTitle":{"delayMs":-1,"value":1}}}})",
        R"({"elements":{"a":{"AXTitle":[{"x":1}]}}})",
        R"({"capture":{"displayErrors":"0"}})",
        R"({"changes":[{"terminated":5}]})",
        R"({"frontmost":"101"})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(Scenario::fromJson(json::parse(text)), ScenarioError) << text;
    }
}

TEST(Scenario, TextWithANulByteIsRefused) {
    using namespace std::string_literals;
    EXPECT_NO_THROW(Scenario::fromText(R"({"apps":[]})"));
    EXPECT_THROW(Scenario::fromText("{\"apps\":[]}\0garbage"s), ScenarioError);
    // The s suffix keeps the NUL in the string: this one is three bytes long. Passed as a plain C
    // string it would end at the NUL, arrive as {} and be accepted.
    EXPECT_THROW(Scenario::fromText("{}\0"s), ScenarioError);
    EXPECT_THROW(Scenario::fromText("\0{}"s), ScenarioError);
}

// One attribute value nested `depth` times with `open` ... `close` around a number.
std::string nestedAttribute(const std::string& open, const std::string& close, int depth) {
    // The prefix opens three objects, which the three braces at the end close. With [ and ] and a
    // depth of 2 the attribute becomes [[1]].
    std::string text = R"({"elements":{"a":{"AXValue":)";
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text + "}}}";
}

TEST(Scenario, NestingIsBoundedWithAClearError) {
    struct Case {
        const char* open;
        const char* close;
    };
    const Case forms[] = {{"[", "]"}, {R"({"delayMs":1,"value":)", "}"}};
    for (const auto& form : forms) {
        // Deep enough for any real scenario.
        EXPECT_NO_THROW(Scenario::fromText(nestedAttribute(form.open, form.close, 40)))
            << form.open;
        // Counting the three enclosing objects, 43 levels were accepted above and 203 or more must
        // be refused, so the limit lies between them. The much deeper texts must end in the same
        // error instead of exhausting the stack.
        for (int depth : {200, 30000, 50000}) {
            try {
                Scenario::fromText(nestedAttribute(form.open, form.close, depth));
                ADD_FAILURE() << form.open << " x " << depth << " was loaded";
            } catch (const ScenarioError& e) {
                EXPECT_NE(std::string(e.what()).find("nested"), std::string::npos) << e.what();
            }
        }
    }
    // Deep nesting is refused anywhere in the file, also where no value is read.
    EXPECT_THROW(Scenario::fromText(R"({"unknown":)" + std::string(30000, '[') +
                                    std::string(30000, ']') + "}"),
                 ScenarioError);
}

TEST(Scenario, NestedDelaysAddUp) {
    // Thirty wrappers of 2 ms around the number 1 add up to 60 ms, and the wrappers themselves
    // leave no trace in the value.
    Scenario s = Scenario::fromText(nestedAttribute(R"({"delayMs":2,"value":)", "}", 30));
    EXPECT_EQ(s.elements.at("a").at("AXValue").delayMs, 60);
    EXPECT_EQ(*s.elements.at("a").at("AXValue").value.number(), 1);
}

TEST_F(SimTest, AttributesTakeEveryWrittenForm) {
    auto& d = load({{"apps", {{{"pid", 7}, {"root", "a1"}}}},
                    {"elements",
                     {{"a1",
                       {{"AXTitle", "Notes"},
                        {"AXNumber", 0.5},
                        {"AXFlag", true},
                        {"AXList", {"x", 1}},
                        {"AXPosition", {{"point", {10, 20}}}},
                        {"AXSize", {{"size", {30, 40}}}},
                        {"AXParent", {{"element", "w1"}}},
                        {"AXChildren", {{"elements", {"w1", "w1"}}}},
                        {"AXBroken", {{"fail", true}}},
                        {"AXNothing", nullptr}}}}}});
    Element app = d.accessibility().applicationElement(7);
    EXPECT_EQ(*d.accessibility().attribute(app, "AXTitle").string(), "Notes");
    EXPECT_EQ(*d.accessibility().attribute(app, "AXNumber").number(), 0.5);
    EXPECT_EQ(*d.accessibility().attribute(app, "AXFlag").boolean(), true);
    // The value stays in a local because array() and element() hand out pointers; one taken from a
    // temporary could dangle by the next line.
    AttrValue listValue = d.accessibility().attribute(app, "AXList");
    const AttrArray* list = listValue.array();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(*(*list)[0].string(), "x");
    EXPECT_EQ(*(*list)[1].number(), 1);
    EXPECT_EQ(*d.accessibility().attribute(app, "AXPosition").point(), (Point{10, 20}));
    EXPECT_EQ(*d.accessibility().attribute(app, "AXSize").size(), (Size{30, 40}));
    AttrValue parentValue = d.accessibility().attribute(app, "AXParent");
    const Element* parent = parentValue.element();
    ASSERT_TRUE(parent);
    AttrValue childrenValue = d.accessibility().attribute(app, "AXChildren");
    const AttrArray* children = childrenValue.array();
    ASSERT_TRUE(children && children->size() == 2);
    // Elements are equal exactly when their names are.
    EXPECT_EQ(*(*children)[0].element(), *parent);
    // Equal elements need equal hashes to work as keys in hashed containers. w1 can be compared
    // although it has no entry under elements.
    EXPECT_EQ((*children)[0].element()->hash(), parent->hash());
    EXPECT_FALSE(*parent == app);
    EXPECT_TRUE(d.accessibility().attribute(app, "AXBroken").isNone());
    EXPECT_TRUE(d.accessibility().attribute(app, "AXNothing").isNone());
    EXPECT_TRUE(d.accessibility().attribute(app, "AXMissing").isNone());
}

TEST_F(SimTest, FocusShorthandWinsAndWorksWithoutRoot) {
    // App 1 has both: its root a1 says the focus is other, its focus key says e4, and e4 is
    // expected. App 2 has no root to read from, only the focus key.
    auto& d = load(
        {{"apps", {{{"pid", 1}, {"root", "a1"}, {"focus", "e4"}}, {{"pid", 2}, {"focus", "e5"}}}},
         {"elements", {{"a1", {{"AXFocusedUIElement", {{"element", "other"}}}}}}}});
    AttrValue v1 =
        d.accessibility().attribute(d.accessibility().applicationElement(1), "AXFocusedUIElement");
    const Element* f1 = v1.element();
    ASSERT_TRUE(f1);
    EXPECT_EQ(f1->as<SimElementRef>()->name, "e4");
    AttrValue v2 =
        d.accessibility().attribute(d.accessibility().applicationElement(2), "AXFocusedUIElement");
    const Element* f2 = v2.element();
    ASSERT_TRUE(f2);
    EXPECT_EQ(f2->as<SimElementRef>()->name, "e5");
}

TEST_F(SimTest, DelaysAndTimeoutsCostSimulatedTime) {
    using namespace std::chrono;
    auto& d = load({{"apps", {{{"pid", 1}, {"root", "a1"}}, {{"pid", 2}, {"unresponsive", true}}}},
                    {"elements",
                     {{"a1",
                       {{"AXTitle", {{"delayMs", 300}, {"value", "slow"}}},
                        {"AXRole", {{"delayMs", 100}, {"value", "AXApplication"}}},
                        {"AXChildren", {{"elements", {"c1"}}}}}},
                      {"c1", {{"AXTitle", {{"delayMs", 1000}, {"value", "deep"}}}}}}}});
    auto ms = [&] { return duration_cast<milliseconds>(d.simulatedTime()).count(); };
    Element app = d.accessibility().applicationElement(1);
    EXPECT_EQ(*d.accessibility().attribute(app, "AXTitle").string(), "slow");
    EXPECT_EQ(ms(), 300);
    d.accessibility().setMessagingTimeout(app, 0.2f);
    // Longer than the timeout set on the application element: fails after the timeout.
    EXPECT_TRUE(d.accessibility().attribute(app, "AXTitle").isNone());
    // 0.2 s is less than the 300 ms the title needs, so the read costs the timeout, not the delay:
    // 300 + 200 = 500.
    EXPECT_EQ(ms(), 500);
    EXPECT_EQ(*d.accessibility().attribute(app, "AXRole").string(), "AXApplication");
    EXPECT_EQ(ms(), 600);
    // The timeout bounds only the element it was set on.
    Element child = *d.accessibility().attribute(app, "AXChildren").array()->front().element();
    EXPECT_EQ(*d.accessibility().attribute(child, "AXTitle").string(), "deep");
    EXPECT_EQ(ms(), 1600);
    // Unresponsive: every read fails after the default 6 seconds, or the timeout set.
    Element silent = d.accessibility().applicationElement(2);
    EXPECT_TRUE(d.accessibility().attribute(silent, "AXRole").isNone());
    // 1600 + 6000; once the 0.5 s timeout is set, the next read adds only 500 and gives 8100.
    EXPECT_EQ(ms(), 7600);
    d.accessibility().setMessagingTimeout(silent, 0.5f);
    EXPECT_TRUE(d.accessibility().attribute(silent, "AXRole").isNone());
    EXPECT_EQ(ms(), 8100);
    // now() runs ahead of the real clock by the simulated time. The 100 ms between 8000 and 8100
    // absorb real time passing between the two clock readings.
    EXPECT_GE(d.now() - steady_clock::now(), milliseconds(8000));
}

TEST_F(SimTest, DelayBeyondEveryBudgetKeepsTheClockSound) {
    using namespace std::chrono;
    auto& d = load({{"apps", {{{"pid", 1}, {"root", "a1"}}}},
                    {"elements", {{"a1", {{"AXTitle", {{"delayMs", 1e12}, {"value", "late"}}}}}}}});
    Element app = d.accessibility().applicationElement(1);
    nanoseconds before = d.simulatedTime();
    // 1e12 ms is 1e18 ns, so twenty full delays would come to 2e19 ns, more than the roughly
    // 9.2e18 a signed 64-bit count can hold. Simply adding them up would overflow the clock.
    for (int i = 0; i < 20; ++i) {
        d.accessibility().attribute(app, "AXTitle");
        const nanoseconds after = d.simulatedTime();
        // Each read outlasts the longest budget (the tree walk's 8 seconds), and time never
        // runs backwards.
        ASSERT_GT(after, before) << i;
        EXPECT_GT(after - before, seconds(8)) << i;
        before = after;
    }
    EXPECT_GT(d.now(), steady_clock::now() + seconds(8 * 20));
}

TEST_F(SimTest, CaptureDelayBeyondEveryBudgetDoesNotAnswerAtOnce) {
    auto& d = load({{"displays", {{{"frame", {0, 0, 100, 100}}}}},
                    {"capture", {{"contentDelayMs", 1e300}, {"delayMs", 1e300}}}});
    bool contentDone = false;
    d.capture().shareableContent([&](Outcome<ShareableContent>) { contentDone = true; });
    bool captureDone = false;
    CaptureRequest request;
    request.display = {{0, 0, 100, 100}, 0};
    request.width = 10;
    request.height = 10;
    d.capture().captureDisplay(request, [&](Outcome<Image>) { captureDone = true; });
    // runPending handles what is due now and returns. 1e300 ms fits no integer duration, and a
    // conversion that turned it into zero or a negative time would make the callbacks run here.
    loop_.runPending();
    EXPECT_FALSE(contentDone);
    EXPECT_FALSE(captureDone);
}

TEST_F(SimTest, RenderDrawsFramesBeyondTheIntRange) {
    struct Case {
        const char* name;
        Rect frame;
        bool covers;  // whether the window covers the whole display
    };
    // At 10 pixels for 100 points, the first frame's left edge lands on pixel -1e11, far outside
    // the int range. The second frame's right edge is 0.7e308, still finite and right of the
    // display. The far windows touch no pixel, so the background has to stay.
    const Case cases[] = {
        {"huge around", {-1e12, -1e12, 3e12, 3e12}, true},
        {"largest finite extent", {-1e308, -1e308, 1.7e308, 1.7e308}, true},
        {"far left", {-1e15, 0, 10, 100}, false},
        {"far right", {1e15, 0, 1e15, 100}, false},
    };
    for (const auto& c : cases) {
        auto& d = load({{"displays", {{{"frame", {0, 0, 100, 100}}}}},
                        {"windows",
                         {{{"pid", 1},
                           {"frame", {c.frame.x, c.frame.y, c.frame.width, c.frame.height}},
                           {"color", "#ff0000"}}}}});
        CaptureRequest request;
        request.display = {{0, 0, 100, 100}, 0};
        request.windows = {{c.frame, true, WindowLayer::ordinary, std::nullopt, 0}};
        request.width = 10;
        request.height = 10;
        request.background = {0, 0, 255};
        Image image = d.capture().render(request);
        const Rgb expected = c.covers ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                // Four bytes per pixel, rows without padding: pixel (3, 2) starts at byte (2 * 10
                // + 3) * 4 = 92. The fourth byte is not compared.
                const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 10 + x) * 4];
                ASSERT_EQ((Rgb{p[0], p[1], p[2]}), expected) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(SimTest, StopPressedBeforeTheHandlerExistsIsKeptUntilItDoes) {
    auto& d = load(json::object());
    d.pressStop();
    int presses = 0;
    d.setStopHandler([&] { ++presses; });
    EXPECT_EQ(presses, 1);
    // Kept once, not again for a later handler.
    d.setStopHandler([&] { presses += 10; });
    // A replay for the second handler would already give 11 here. After the next press 11 is
    // right; if the first handler were still called too, it would be 12.
    EXPECT_EQ(presses, 1);
    d.pressStop();
    EXPECT_EQ(presses, 11);
}

TEST_F(SimTest, HitTestingFindsTheFrontmostOnScreenWindow) {
    auto& d = load({{"windows",
                     {{{"pid", 1}, {"frame", {0, 0, 100, 100}}, {"onScreen", false}},
                      {{"pid", 2}, {"frame", {50, 50, 100, 100}}, {"ownerKnown", false}},
                      {{"pid", 3}, {"frame", {0, 0, 300, 300}}}}}});
    auto at = [&](float x, float y) { return d.accessibility().hitTest(x, y); };
    ASSERT_TRUE(at(10, 10));
    // Windows are listed front to back. (10, 10) lies in windows 1 and 3, but 1 is off screen, so
    // 3 answers.
    EXPECT_EQ(at(10, 10)->pid, 3);
    ASSERT_TRUE(at(60, 60));
    // (60, 60) lies in all three windows. Window 2 is the first one on screen and takes the hit
    // though its owner is unknown: a hit without a pid, which differs from no hit at all, as at
    // (400, 10).
    EXPECT_EQ(at(60, 60)->pid, std::nullopt);
    EXPECT_FALSE(at(400, 10));
    EXPECT_FALSE(at(-1, 10));
}

TEST_F(SimTest, ChangesApplyInOrderAndThenNothing) {
    auto& d = load({{"apps", {{{"pid", 1}, {"bundleId", "a"}}, {{"pid", 2}, {"bundleId", "b"}}}},
                    {"frontmost", 1},
                    {"elements", {{"e", {{"AXRole", "AXButton"}, {"AXTitle", "Old"}}}}},
                    {"changes",
                     {{{"frontmost", 2}, {"secureInput", true}},
                      {{"permissions", {{"accessibility", true}}}, {"terminated", {1}}},
                      {{"frontmost", nullptr}, {"elements", {{"e", {{"AXTitle", "New"}}}}}}}}});
    d.applyNextChange();
    EXPECT_EQ(d.workspace().frontmostApplication()->pid, 2);
    EXPECT_TRUE(d.accessibility().secureEventInputEnabled());
    d.applyNextChange();
    EXPECT_TRUE(d.permissions().accessibilityGranted());
    EXPECT_FALSE(d.permissions().screenCaptureGranted());
    EXPECT_TRUE(d.workspace().runningApplications()[0].terminated);
    d.applyNextChange();
    EXPECT_FALSE(d.workspace().frontmostApplication());
    // No app or attribute leads to e, so the test builds the reference itself. The last change
    // names only AXTitle, and AXRole keeps its old value: attributes are merged, not replaced as a
    // set.
    Element e(std::make_shared<SimElementRef>("e", 1));
    EXPECT_EQ(*d.accessibility().attribute(e, "AXTitle").string(), "New");
    EXPECT_EQ(*d.accessibility().attribute(e, "AXRole").string(), "AXButton");
    d.applyNextChange();  // nothing left
    EXPECT_FALSE(d.workspace().frontmostApplication());
}

TEST_F(SimTest, ActivationFollowsActivatesAndMakesTheAppFrontmost) {
    auto& d = load(
        {{"apps",
          {{{"pid", 1}, {"bundleId", "a"}}, {{"pid", 2}, {"bundleId", "b"}, {"activates", false}}}},
         {"frontmost", 2}});
    EXPECT_TRUE(d.workspace().activate(1));
    EXPECT_EQ(d.workspace().frontmostApplication()->pid, 1);
    auto apps = d.workspace().runningApplications();
    EXPECT_TRUE(apps[0].active);
    EXPECT_FALSE(apps[1].active);
    // App 1 has no activates key and could be activated; app 2 has it set to false, so the call
    // reports failure and app 1 stays in front.
    EXPECT_FALSE(d.workspace().activate(2));
    EXPECT_EQ(d.workspace().frontmostApplication()->pid, 1);
}

TEST_F(SimTest, RenderDrawsIncludedWindowsBackToFrontOverTheBackground) {
    auto& d = load({{"displays", {{{"frame", {100, 0, 200, 100}}}}},
                    {"windows",
                     {{{"pid", 1}, {"frame", {100, 0, 100, 100}}, {"color", "#ff0000"}},
                      {{"pid", 2}, {"frame", {150, 0, 150, 100}}, {"color", "#00ff00"}}}}});
    CaptureRequest request;
    request.display = {{100, 0, 200, 100}, 0};
    // At 20 pixels for 200 points, counted from the display's left edge at 100, the red window
    // fills columns 0 to 9 and the green one 5 to 19. Column 7 is in the overlap; column 12 is
    // green only.
    request.windows = {{{100, 0, 100, 100}, true, WindowLayer::ordinary, std::nullopt, 0},
                       {{150, 0, 150, 100}, true, WindowLayer::ordinary, std::nullopt, 1}};
    request.width = 20;
    request.height = 10;
    request.background = {0, 0, 255};
    Image image = d.capture().render(request);
    ASSERT_EQ(image.width, 20);
    ASSERT_EQ(image.height, 10);
    auto px = [&](int x, int y) {
        const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
        return Rgb{p[0], p[1], p[2]};
    };
    // Windows are listed front to back: the red one covers the green one where they overlap.
    EXPECT_EQ(px(0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(px(7, 5), (Rgb{255, 0, 0}));
    EXPECT_EQ(px(12, 5), (Rgb{0, 255, 0}));
    EXPECT_EQ(px(19, 9), (Rgb{0, 255, 0}));
    // The scenario still has the green window; only the request drops it, and that is enough to
    // keep it out of the image.
    request.windows.erase(request.windows.begin() + 1);
    image = d.capture().render(request);
    EXPECT_EQ(px(7, 5), (Rgb{255, 0, 0}));
    EXPECT_EQ(px(12, 5), (Rgb{0, 0, 255}));  // not included: background
}

}  // namespace
}  // namespace ch::platform::sim
