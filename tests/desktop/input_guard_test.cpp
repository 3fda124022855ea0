// The input guard on a real desktop: the real helper decides with AT-SPI and the X window
// stack where input may go, and XTest delivers it. What the fixture application reports is
// what really arrived; a refused command must leave it with nothing.

#include <gtest/gtest.h>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

const std::string kOutsideArea = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";
const std::string kSecureField = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";

// The input a window can receive; focus and window-focus changes are no input.
std::vector<Json> inputAmong(const std::vector<Json>& events) {
    std::vector<Json> input;
    for (const Json& e : events) {
        const std::string name = e.value("event", "");
        if (name == "button" || name == "release" || name == "clicked" || name == "key" ||
            name == "text" || name == "selection" || name == "scroll") {
            input.push_back(e);
        }
    }
    return input;
}

class InputGuard : public FixtureInFront {
  protected:
    Json allowedOnly(Json request) {
        request["apps"] = Json::array({fixture.options().appId});
        return request;
    }

    Json clickAt(std::pair<int, int> point) {
        return allowedOnly({{"op", "click"}, {"x", point.first}, {"y", point.second}});
    }
};

TEST_F(InputGuard, AClickOnTheAllowedApplicationsButtonArrives) {
    helper.ok(clickAt(fixture.widgetCentre(x, "button")));
    EXPECT_TRUE(fixture.waitFor("clicked").has_value());
}

TEST_F(InputGuard, AClickWhereAnotherApplicationsWindowCoversTheAllowedOneIsRefused) {
    const auto [bx, by] = fixture.widgetCentre(x, "button");
    // Another program's always-on-top window over the button; the fixture keeps the focus.
    Fixture cover(
        {.appId = "dev.computerhelper.Cover",
         .title = "Cover",
         .geometry = "220x160+" + std::to_string(bx - 110) + "+" + std::to_string(by - 80),
         .color = "#cc3333",
         .keepAbove = true});
    ASSERT_TRUE(cover.ready());
    ASSERT_TRUE(x.eventually([&] {
        auto box = x.geometry(cover.window());
        return box && box->x <= bx && bx < box->x + box->width && box->y <= by &&
               by < box->y + box->height;
    })) << "the cover is not over the button";
    ASSERT_EQ(x.activeWindow(), fixture.window()) << "the cover took the focus";
    cover.drain(200ms);
    fixture.drain(200ms);

    EXPECT_EQ(helper.error(clickAt({bx, by})), kOutsideArea);
    EXPECT_EQ(helper.error(allowedOnly(
                  {{"op", "click"}, {"x", bx}, {"y", by}, {"button", "right"}, {"count", 2}})),
              kOutsideArea);
    EXPECT_EQ(inputAmong(fixture.drain(500ms)), std::vector<Json>{});
    EXPECT_EQ(inputAmong(cover.drain(100ms)), std::vector<Json>{});

    // Left of the cover (and its frame), the fixture is its own area.
    auto [ex, ey] = fixture.widgetCentre(x, "entry");
    helper.ok(clickAt({ex - fixture.widget("entry").width / 2 + 10, ey}));
    EXPECT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "button" && e.value("widget", Json()) == "entry";
    }));
}

TEST_F(InputGuard, NothingIsTypedIntoThePasswordEntryButALoneTabPassesAndMovesTheFocus) {
    // A click is no keyboard input: it may put the focus into the password entry.
    helper.ok(clickAt(fixture.widgetCentre(x, "password")));
    ASSERT_TRUE(fixture.waitFor([](const Json& e) {
        return e.value("event", "") == "focus" && e.value("widget", Json()) == "password";
    }));
    Json seen;
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        seen = helper.ok({{"op", "focused"}})["element"];
        return seen == Json{{"role", "AXTextField"}, {"secure", true}};
    })) << seen.dump();
    fixture.drain(200ms);

    EXPECT_EQ(helper.error(allowedOnly({{"op", "type"}, {"text", "hunter2"}})), kSecureField);
    EXPECT_EQ(helper.error(allowedOnly({{"op", "key"}, {"keys", {"ctrl", "v"}}})), kSecureField);
    EXPECT_EQ(helper.error(allowedOnly({{"op", "key"}, {"keys", {"a"}}})), kSecureField);
    EXPECT_EQ(inputAmong(fixture.drain(500ms)), std::vector<Json>{});

    helper.ok(allowedOnly({{"op", "key"}, {"keys", {"tab"}}}));
    std::vector<Json> skipped;
    EXPECT_TRUE(fixture.waitFor(
        [](const Json& e) {
            return e.value("event", "") == "focus" && e.value("widget", Json()) == "button";
        },
        5s, &skipped));
    for (const Json& e : inputAmong(skipped)) {
        EXPECT_EQ(e.value("event", ""), "key") << e.dump();
        EXPECT_EQ(e.value("name", ""), "Tab") << e.dump();
    }
    EXPECT_EQ(inputAmong(fixture.drain(300ms)), std::vector<Json>{});
    EXPECT_TRUE(XTestDisplay::eventually([&] {
        seen = helper.ok({{"op", "focused"}})["element"];
        return seen == Json{{"role", "AXButton"}, {"secure", false}};
    })) << seen.dump();
}

}  // namespace
}  // namespace ch::testing::desktop
