// The simulated desktop as the scenario format describes it.

#include "platform/sim/sim_desktop.h"

#include <gtest/gtest.h>

#include "platform/main_loop.h"

namespace ch::platform::sim {
namespace {

using nlohmann::json;

class SimTest : public ::testing::Test {
  protected:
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
    Element app = d.applicationElement(7);
    EXPECT_EQ(*d.attribute(app, "AXTitle").string(), "Notes");
    EXPECT_EQ(*d.attribute(app, "AXNumber").number(), 0.5);
    EXPECT_EQ(*d.attribute(app, "AXFlag").boolean(), true);
    AttrValue listValue = d.attribute(app, "AXList");
    const AttrArray* list = listValue.array();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(*(*list)[0].string(), "x");
    EXPECT_EQ(*(*list)[1].number(), 1);
    EXPECT_EQ(*d.attribute(app, "AXPosition").point(), (Point{10, 20}));
    EXPECT_EQ(*d.attribute(app, "AXSize").size(), (Size{30, 40}));
    AttrValue parentValue = d.attribute(app, "AXParent");
    const Element* parent = parentValue.element();
    ASSERT_TRUE(parent);
    AttrValue childrenValue = d.attribute(app, "AXChildren");
    const AttrArray* children = childrenValue.array();
    ASSERT_TRUE(children && children->size() == 2);
    // Elements are equal exactly when their names are.
    EXPECT_EQ(*(*children)[0].element(), *parent);
    EXPECT_EQ((*children)[0].element()->hash(), parent->hash());
    EXPECT_FALSE(*parent == app);
    EXPECT_TRUE(d.attribute(app, "AXBroken").isNone());
    EXPECT_TRUE(d.attribute(app, "AXNothing").isNone());
    EXPECT_TRUE(d.attribute(app, "AXMissing").isNone());
}

TEST_F(SimTest, FocusShorthandWinsAndWorksWithoutRoot) {
    auto& d = load(
        {{"apps", {{{"pid", 1}, {"root", "a1"}, {"focus", "e4"}}, {{"pid", 2}, {"focus", "e5"}}}},
         {"elements", {{"a1", {{"AXFocusedUIElement", {{"element", "other"}}}}}}}});
    AttrValue v1 = d.attribute(d.applicationElement(1), "AXFocusedUIElement");
    const Element* f1 = v1.element();
    ASSERT_TRUE(f1);
    EXPECT_EQ(f1->as<SimElementRef>()->name, "e4");
    AttrValue v2 = d.attribute(d.applicationElement(2), "AXFocusedUIElement");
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
    Element app = d.applicationElement(1);
    EXPECT_EQ(*d.attribute(app, "AXTitle").string(), "slow");
    EXPECT_EQ(ms(), 300);
    d.setMessagingTimeout(app, 0.2f);
    // Longer than the timeout set on the application element: fails after the timeout.
    EXPECT_TRUE(d.attribute(app, "AXTitle").isNone());
    EXPECT_EQ(ms(), 500);
    EXPECT_EQ(*d.attribute(app, "AXRole").string(), "AXApplication");
    EXPECT_EQ(ms(), 600);
    // The timeout bounds only the element it was set on.
    Element child = *d.attribute(app, "AXChildren").array()->front().element();
    EXPECT_EQ(*d.attribute(child, "AXTitle").string(), "deep");
    EXPECT_EQ(ms(), 1600);
    // Unresponsive: every read fails after the default 6 seconds, or the timeout set.
    Element silent = d.applicationElement(2);
    EXPECT_TRUE(d.attribute(silent, "AXRole").isNone());
    EXPECT_EQ(ms(), 7600);
    d.setMessagingTimeout(silent, 0.5f);
    EXPECT_TRUE(d.attribute(silent, "AXRole").isNone());
    EXPECT_EQ(ms(), 8100);
    EXPECT_GE(d.now() - steady_clock::now(), milliseconds(8000));
}

TEST_F(SimTest, HitTestingFindsTheFrontmostOnScreenWindow) {
    auto& d = load({{"windows",
                     {{{"pid", 1}, {"frame", {0, 0, 100, 100}}, {"onScreen", false}},
                      {{"pid", 2}, {"frame", {50, 50, 100, 100}}, {"ownerKnown", false}},
                      {{"pid", 3}, {"frame", {0, 0, 300, 300}}}}}});
    auto at = [&](float x, float y) { return d.elementAtPosition(x, y); };
    ASSERT_TRUE(at(10, 10));
    EXPECT_EQ(d.elementPid(*at(10, 10)), 3);
    ASSERT_TRUE(at(60, 60));
    EXPECT_EQ(d.elementPid(*at(60, 60)), std::nullopt);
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
    EXPECT_EQ(d.frontmostApplication()->pid, 2);
    EXPECT_TRUE(d.secureEventInputEnabled());
    d.applyNextChange();
    EXPECT_TRUE(d.accessibilityGranted());
    EXPECT_FALSE(d.screenCaptureGranted());
    EXPECT_TRUE(d.runningApplications()[0].terminated);
    d.applyNextChange();
    EXPECT_FALSE(d.frontmostApplication());
    Element e(std::make_shared<SimElementRef>("e", 1));
    EXPECT_EQ(*d.attribute(e, "AXTitle").string(), "New");
    EXPECT_EQ(*d.attribute(e, "AXRole").string(), "AXButton");
    d.applyNextChange();  // nothing left
    EXPECT_FALSE(d.frontmostApplication());
}

TEST_F(SimTest, ActivationFollowsActivatesAndMakesTheAppFrontmost) {
    auto& d = load(
        {{"apps",
          {{{"pid", 1}, {"bundleId", "a"}}, {{"pid", 2}, {"bundleId", "b"}, {"activates", false}}}},
         {"frontmost", 2}});
    EXPECT_TRUE(d.activate(1));
    EXPECT_EQ(d.frontmostApplication()->pid, 1);
    auto apps = d.runningApplications();
    EXPECT_TRUE(apps[0].active);
    EXPECT_FALSE(apps[1].active);
    EXPECT_FALSE(d.activate(2));
    EXPECT_EQ(d.frontmostApplication()->pid, 1);
}

TEST_F(SimTest, RenderDrawsIncludedWindowsBackToFrontOverTheBackground) {
    auto& d = load({{"displays", {{{"frame", {100, 0, 200, 100}}}}},
                    {"windows",
                     {{{"pid", 1}, {"frame", {100, 0, 100, 100}}, {"color", "#ff0000"}},
                      {{"pid", 2}, {"frame", {150, 0, 150, 100}}, {"color", "#00ff00"}}}}});
    CaptureRequest request;
    request.display = {{100, 0, 200, 100}, 0};
    request.windows = {{{100, 0, 100, 100}, true, 0, std::nullopt, 0},
                       {{150, 0, 150, 100}, true, 0, std::nullopt, 1}};
    request.width = 20;
    request.height = 10;
    request.background = {0, 0, 255};
    Image image = d.render(request);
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
    request.windows.erase(request.windows.begin() + 1);
    image = d.render(request);
    EXPECT_EQ(px(7, 5), (Rgb{255, 0, 0}));
    EXPECT_EQ(px(12, 5), (Rgb{0, 0, 255}));  // not included: background
}

}  // namespace
}  // namespace ch::platform::sim
