// The wait until the screen settles on a real desktop: after a press that starts a one-second
// animation, the helper answers only once the animation has drawn its last frame.

#include <gtest/gtest.h>

#include <string>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

const std::string kAppId = "dev.computerhelper.Animation";

std::string findNode(const Json& nodes, const std::string& role, const std::string& title) {
    for (const Json& node : nodes) {
        if (node["role"] == role && node["title"] == title) return node["id"].get<std::string>();
        std::string inner = findNode(node["children"], role, title);
        if (!inner.empty()) return inner;
    }
    return "";
}

class Wait : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(animation.waitFor("ready", 15s).has_value()) << "the window did not come up";
        ASSERT_TRUE(x.waitForWindowOfPid(animation.process().pid()).has_value());
        // The helper may act only once the window is the frontmost application's.
        Json front;
        ASSERT_TRUE(XTestDisplay::eventually(
            [&] {
                front = helper.request({{"op", "focused"}});
                return front["ok"] == true && front["result"]["app"]["id"] == kAppId;
            },
            10s))
            << front.dump();
        helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    }

    XTestDisplay x;
    EventSource animation{commandWith(ANIMATED_WINDOW_BINARY, {"--app-id", kAppId})};
    Helper helper;
};

TEST_F(Wait, AnAnimationSettlesOnlyAfterItsLastFrame) {
    // A quiet window settles at once, after the idle time.
    Json quiet = helper.ok({{"op", "wait"}, {"apps", {kAppId}}, {"idle", 200}});
    EXPECT_EQ(quiet["settled"], true) << quiet.dump();

    Json tree = helper.ok({{"op", "ui_tree"}, {"apps", {kAppId}}, {"keep", true}, {"depth", 14}});
    const std::string button = findNode(tree["nodes"], "AXButton", "Animate");
    ASSERT_FALSE(button.empty()) << tree.dump().substr(0, 2000);
    helper.ok({{"op", "element"},
               {"apps", {kAppId}},
               {"tree", tree["tree"]},
               {"element", button},
               {"action", "press"}});
    ASSERT_TRUE(animation.waitFor("started").has_value());
    Json settled =
        helper.ok({{"op", "wait"}, {"apps", {kAppId}}, {"idle", 500}, {"timeout", 10000}});
    EXPECT_EQ(settled["settled"], true) << settled.dump();
    // The last frame was written out before the answer: its line is already there to read.
    EXPECT_TRUE(animation.waitFor("ended", 5ms).has_value())
        << "answered before the animation ended";

    // While it runs, a wait shorter than the animation does not settle.
    helper.ok({{"op", "element"},
               {"apps", {kAppId}},
               {"tree", tree["tree"]},
               {"element", button},
               {"action", "press"}});
    ASSERT_TRUE(animation.waitFor("started").has_value());
    Json early = helper.ok({{"op", "wait"}, {"apps", {kAppId}}, {"idle", 200}, {"timeout", 600}});
    EXPECT_EQ(early["settled"], false) << early.dump();
    EXPECT_FALSE(animation.waitFor("ended", 5ms).has_value());
}

}  // namespace
}  // namespace ch::testing::desktop
