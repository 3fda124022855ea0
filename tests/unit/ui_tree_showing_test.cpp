// ui_tree over a platform that reports some elements as not shown: what is shown is walked
// first, what is not comes after it, each with everything under it, at the end of its
// parent's children, within the same budgets. (The simulated desktop reports every element as
// shown; here a wrapper hides the elements whose title starts with "hidden".)

#include <gtest/gtest.h>

#include <string>

#include "forwarding_accessibility.h"
#include "helper_fixture.h"

namespace ch {
namespace {

using testing::HelperFixture;

class HidesSome final : public testing::ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;
    bool showing(const platform::Element& e) override {
        ++asked;
        const std::optional<std::string> title = inner_.read(e, platform::Field::title).title;
        return !(title && title->starts_with("hidden"));
    }
    int asked = 0;
};

Json named(const std::string& name, const std::vector<std::string>& children = {}) {
    Json e = {{"AXRole", "AXGroup"}, {"AXTitle", name}};
    if (!children.empty()) e["AXChildren"] = {{"elements", children}};
    return e;
}

// An application whose menu bar holds a closed menu (its items not shown) ahead of its
// document, and a panel whose first child is a hidden tab.
Json scenario() {
    return {
        {"permissions", {{"accessibility", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"root", "app"}}}},
        {"elements",
         {{"app", named("app", {"bar", "doc", "panel"})},
          {"bar", named("bar", {"menu"})},
          {"menu", named("menu", {"hiddenItem1", "hiddenItem2"})},
          {"hiddenItem1", named("hiddenItem1", {"hiddenSub", "sub"})},
          {"hiddenSub", named("hiddenSub")},
          {"sub", named("sub")},
          {"hiddenItem2", named("hiddenItem2")},
          {"doc", named("doc", {"p1", "p2"})},
          {"p1", named("p1")},
          {"p2", named("p2")},
          {"panel", named("panel", {"hiddenTab", "tab"})},
          {"hiddenTab", named("hiddenTab")},
          {"tab", named("tab")}}}};
}

std::string outline(const Json& node) {
    std::string s = node.at("id").get<std::string>() + ":" + node.at("title").get<std::string>();
    const Json& children = node.at("children");
    if (!children.empty()) {
        s += "(";
        for (size_t i = 0; i < children.size(); ++i) {
            if (i) s += ",";
            s += outline(children[i]);
        }
        s += ")";
    }
    return s;
}

std::string walk(HelperFixture& f, const Json& extra) {
    Json request = {{"id", 1}, {"op", "ui_tree"}, {"apps", {"com.example.notes"}}};
    request.update(extra);
    Json response = f.serve(request);
    if (!response.value("ok", false)) return "error: " + response.dump();
    const Json& nodes = response["result"]["nodes"];
    if (nodes.size() != 1) return "nodes: " + nodes.dump();
    return outline(nodes[0]);
}

TEST(UiTreeShowing, WhatIsNotShownComesAfterEverythingShownWithinTheBudgets) {
    struct Case {
        const char* what;
        Json request;
        std::string outline;
    };
    const Case cases[] = {
        {"whole tree: the hidden ones last, each with all under it, at their parents' ends",
         Json::object(),
         "1:app(2:bar(3:menu(9:hiddenItem1(10:hiddenSub,11:sub),12:hiddenItem2)),"
         "4:doc(5:p1,6:p2),7:panel(8:tab,13:hiddenTab))"},
        {"a node budget that the closed menu would have spent keeps the document",
         {{"maxNodes", 6}},
         "1:app(2:bar(3:menu),4:doc(5:p1,6:p2))"},
        {"the budget runs out among the hidden ones",
         {{"maxNodes", 11}},
         "1:app(2:bar(3:menu(9:hiddenItem1(10:hiddenSub,11:sub))),4:doc(5:p1,6:p2),7:panel(8:"
         "tab))"},
        {"the depth holds for them too",
         {{"depth", 3}},
         "1:app(2:bar(3:menu(9:hiddenItem1,10:hiddenItem2)),4:doc(5:p1,6:p2),7:panel(8:tab,11:"
         "hiddenTab))"},
        {"a depth that stops above them never meets them",
         {{"depth", 2}},
         "1:app(2:bar(3:menu),4:doc(5:p1,6:p2),7:panel(8:tab,9:hiddenTab))"},
    };
    for (const Case& c : cases) {
        HelperFixture f(scenario());
        HidesSome ax(f.desktop.accessibility());
        f.helper.desktop.accessibility = &ax;
        EXPECT_EQ(walk(f, c.request), c.outline) << c.what;
        EXPECT_GT(ax.asked, 0) << c.what;
    }
}

TEST(UiTreeShowing, EverythingShownKeepsThePlainDepthFirstOrder) {
    HelperFixture f(scenario());
    EXPECT_EQ(walk(f, Json::object()),
              "1:app(2:bar(3:menu(4:hiddenItem1(5:hiddenSub,6:sub),7:hiddenItem2)),"
              "8:doc(9:p1,10:p2),11:panel(12:hiddenTab,13:tab))");
}

}  // namespace
}  // namespace ch
