// click and scroll: parameters, targets and the events they post.

#include <gtest/gtest.h>

#include "forwarding_accessibility.h"
#include "input_fixture.h"

namespace ch {
namespace {

using testing::inputDesktop;
using testing::InputFixture;
using testing::inputRequest;

// Expected errors are compared whole, code prefix and Korean message together, so rewording a
// message fails these tests just as a changed code does.
const std::string kBadButton = "invalid_params: 마우스 버튼이 올바르지 않습니다.";
const std::string kBadPoint = "invalid_params: 화면 좌표가 올바르지 않습니다.";
const std::string kOutside = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";

// Expected when a value is missing or has the wrong JSON type: no x at all, x given as false, or a
// count of "2" in quotes.
std::string invalidValue(const std::string& key) {
    return "invalid_params: " + key + " 값이 올바르지 않습니다.";
}
// Expected when the value is a number but not a usable one. A fraction counts here too: a count of
// 1.5 gets this text, not the one above.
std::string outOfRange(const std::string& key) {
    return "invalid_params: " + key + " 값이 허용 범위를 벗어났습니다.";
}

// type, button, clickState, pid, x, y of one posted mouse event.
struct Mouse {
    // In the expected lists below, a left click is types 1 and 2 with button 0, and a right click
    // is types 3 and 4 with button 1. Equality is exact, also for the doubles, so the tests use
    // coordinates such as 12.25 that binary floating point holds without rounding.
    int type, button;
    int64_t clickState;
    int pid;
    double x, y;
    bool operator==(const Mouse&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison shows readable events
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Mouse& m) {
    return out << "{type " << m.type << " button " << m.button << " state " << m.clickState
               << " pid " << m.pid << " at " << m.x << "," << m.y << "}";
}

// Flattens the log in posting order, so comparing the vectors checks order as well as content. An
// event of another kind fails the test but is still copied, which keeps the lists the same length
// as the log.
std::vector<Mouse> mouseEvents(const InputFixture& f) {
    std::vector<Mouse> out;
    for (const auto& p : f.events.posted) {
        EXPECT_EQ(p.event.kind, testing::EventKind::mouse);
        out.push_back({p.event.mouseType, p.event.mouseButton, p.event.clickState, p.pid,
                       p.event.location.x, p.event.location.y});
    }
    return out;
}

// Pins the order of the checks as well as their texts. Several cases carry two bad values and
// expect the earlier one to be named: a text x wins over a bad button, and a bad button wins over
// a count of 3.
TEST(Click, ParameterErrorsComeFirstAndPostNothing) {
    struct Case {
        Json params;
        std::string expected;
    };
    // Both points lie just past 100000 in size, one on each side of zero. Button names are
    // case-sensitive, so "Left" is refused, and an empty name is refused too instead of meaning
    // the default.
    const Case cases[] = {
        {{{"y", 140}}, invalidValue("x")},
        {{{"x", 200}}, invalidValue("y")},
        {Json::object(), invalidValue("x")},
        {{{"x", false}, {"y", 140}}, invalidValue("x")},
        {{{"x", 100000.5}, {"y", 140}}, kBadPoint},
        {{{"x", 200}, {"y", -100001}}, kBadPoint},
        {{{"x", "200"}, {"y", 140}, {"button", "middle"}}, invalidValue("x")},
        {{{"x", 200}, {"y", 140}, {"button", "Left"}}, kBadButton},
        {{{"x", 200}, {"y", 140}, {"button", "middle"}, {"count", 3}}, kBadButton},
        {{{"x", 200}, {"y", 140}, {"button", ""}}, kBadButton},
        {{{"x", 200}, {"y", 140}, {"count", 3}}, outOfRange("count")},
        {{{"x", 200}, {"y", 140}, {"count", 0}}, outOfRange("count")},
        {{{"x", 200}, {"y", 140}, {"count", 1.5}}, outOfRange("count")},
        {{{"x", 200}, {"y", 140}, {"count", "2"}}, invalidValue("count")},
        {{{"x", 200}, {"y", 140}, {"count", nullptr}}, invalidValue("count")},
    };
    for (const auto& c : cases) {
        // With no frontmost application a target check would fail too: the parameter error
        // must be the one reported.
        Json s = inputDesktop();
        s["frontmost"] = nullptr;
        InputFixture f(s);
        EXPECT_EQ(f.error(inputRequest("click", c.params)), c.expected) << c.params;
        EXPECT_TRUE(f.events.posted.empty()) << c.params;
    }
}

// The third number of an expected event is the click's place in the series: a count of 2 gives
// states 1, 1, 2, 2, with each release repeating the state of its press.
TEST(Click, ButtonsAndCountsPostPressReleasePairs) {
    struct Case {
        Json params;
        std::vector<Mouse> expected;
    };
    // A button that is not text, such as 2 or null, falls back to the left button, unlike an
    // unknown name, which is an error. A count of 2.0 passes because it is a whole number, however
    // it is written.
    const Case cases[] = {
        {{{"x", 200}, {"y", 140}}, {{1, 0, 1, 101, 200, 140}, {2, 0, 1, 101, 200, 140}}},
        {{{"x", 200}, {"y", 140}, {"button", 2}},
         {{1, 0, 1, 101, 200, 140}, {2, 0, 1, 101, 200, 140}}},
        {{{"x", 200}, {"y", 140}, {"button", nullptr}},
         {{1, 0, 1, 101, 200, 140}, {2, 0, 1, 101, 200, 140}}},
        {{{"x", 200}, {"y", 140}, {"button", "left"}, {"count", 1}},
         {{1, 0, 1, 101, 200, 140}, {2, 0, 1, 101, 200, 140}}},
        {{{"x", 12.25}, {"y", 140}, {"button", "right"}},
         {{3, 1, 1, 101, 12.25, 140}, {4, 1, 1, 101, 12.25, 140}}},
        {{{"x", 200}, {"y", 140}, {"count", 2.0}},
         {{1, 0, 1, 101, 200, 140},
          {2, 0, 1, 101, 200, 140},
          {1, 0, 2, 101, 200, 140},
          {2, 0, 2, 101, 200, 140}}},
        {{{"x", 300}, {"y", 600}, {"count", 2}, {"button", "right"}},
         {{3, 1, 1, 101, 300, 600},
          {4, 1, 1, 101, 300, 600},
          {3, 1, 2, 101, 300, 600},
          {4, 1, 2, 101, 300, 600}}},
    };
    for (const auto& c : cases) {
        Json s = inputDesktop();
        // A point inside Notes for the 12.25 case too.
        s["windows"][0]["frame"] = {0, 80, 900, 600};
        InputFixture f(s);
        // The whole result object is compared, so an extra key in the answer would fail as well.
        EXPECT_EQ(f.serve(inputRequest("click", c.params))["result"], Json({{"ok", true}}))
            << c.params;
        EXPECT_EQ(mouseEvents(f), c.expected) << c.params;
    }
}

TEST(Click, EventsComeFromTheHelpersSource) {
    InputFixture f(inputDesktop());
    f.serve(inputRequest("click", {{"x", 200}, {"y", 140}, {"count", 2}}));
    // Two clicks of a press and a release each make four events, with one source logged for each.
    ASSERT_EQ(f.events.sources.size(), 4u);
    for (auto* source : f.events.sources) EXPECT_EQ(source, f.helper.source.get());
    // Without this check the loop above would also pass if both sides were null.
    EXPECT_NE(f.helper.source, nullptr);
}

// Counts element look-ups so the second one can fail: the target is asked before each click.
class SecondLookupFails final : public testing::ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;
    std::optional<platform::HitOwner> hitTest(float x, float y) override {
        // Fails on the second look-up alone. The first one, and a third if it came, go through to
        // the simulated desktop.
        if (++lookups == 2) return std::nullopt;
        return inner_.hitTest(x, y);
    }
    int lookups = 0;
};

// A click that has gone out is not taken back: the request reports an error although the first
// press and release were already posted.
TEST(Click, TargetIsCheckedBeforeEachClickAndTheFirstStaysPosted) {
    InputFixture f(inputDesktop());
    SecondLookupFails ax(f.desktop.accessibility());
    f.helper.desktop.accessibility = &ax;
    EXPECT_EQ(f.error(inputRequest("click", {{"x", 200}, {"y", 140}, {"count", 2}})),
              "target_unavailable: 포인터 대상 앱을 확인할 수 없습니다.");
    // One look-up per click and no retry: the failing second one ends the request.
    EXPECT_EQ(ax.lookups, 2);
    EXPECT_EQ(mouseEvents(f),
              (std::vector<Mouse>{{1, 0, 1, 101, 200, 140}, {2, 0, 1, 101, 200, 140}}));
}

// Runs the same targets through click and scroll, which must refuse them with the same words. In
// the last case the point lies on Notes while the request's list names Mail alone, so the error
// names the application under the point.
TEST(Click, RefusedTargetsPostNothing) {
    struct Case {
        const char* what;
        Json params;
        std::string expected;
    };
    const Case cases[] = {
        {"over Mail's window", {{"x", 1000}, {"y", 600}}, kOutside},
        {"over no window",
         {{"x", 5}, {"y", 5}},
         "target_unavailable: 포인터 대상 앱을 확인할 수 없습니다."},
        {"Mail not on the list",
         {{"x", 200}, {"y", 140}, {"apps", {"com.example.mail"}}},
         "not_allowed: 허용되지 않은 앱입니다: Notes"},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.error(inputRequest("click", c.params)), c.expected) << c.what;
        EXPECT_EQ(f.error(inputRequest("scroll", c.params)), c.expected) << c.what;
        EXPECT_TRUE(f.events.posted.empty()) << c.what;
    }
}

TEST(PointerInput, EventsThatCannotBeCreatedFailAndPostNothing) {
    struct Case {
        const char* op;
        // This counts creations, not posts. A click creates its press and its release before it
        // posts either one, so failure 2 leaves nothing posted. If the press went out first, a
        // failed release would leave the button down. With a count of 2, failure 4 hits the second
        // click's release: the two events of the first click are out, and the second press was
        // created but is not posted.
        int failing;  // which creation fails, counted from 1
        Json params;
        size_t posted;
        std::string expected;
    };
    const std::string mouse = "input_failed: 마우스 입력을 만들 수 없습니다.";
    const Case cases[] = {
        {"click", 1, {{"x", 200}, {"y", 140}}, 0, mouse},
        {"click", 2, {{"x", 200}, {"y", 140}}, 0, mouse},
        {"click", 4, {{"x", 200}, {"y", 140}, {"count", 2}}, 2, mouse},
        {"scroll", 1, {{"x", 200}, {"y", 140}}, 0, "input_failed: 스크롤 입력을 만들 수 없습니다."},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        f.events.failCreation = c.failing;
        EXPECT_EQ(f.error(inputRequest(c.op, c.params)), c.expected) << c.op << c.failing;
        EXPECT_EQ(f.events.posted.size(), c.posted) << c.op << c.failing;
    }
    // The simulated desktop's own switch fails every creation.
    Json s = inputDesktop();
    s["failEventCreation"] = true;
    InputFixture f(s);
    EXPECT_EQ(f.error(inputRequest("click", {{"x", 200}, {"y", 140}})), mouse);
    EXPECT_EQ(f.error(inputRequest("scroll", {{"x", 200}, {"y", 140}})),
              "input_failed: 스크롤 입력을 만들 수 없습니다.");
    // Both requests above ran on this fixture, so the empty log covers the click and the scroll
    // together.
    EXPECT_TRUE(f.events.posted.empty());
}

// The order is the point, then dx, then dy. A missing x is reported before a dx of 100001, and
// that dx before a dy given as text. As with a click's count, a fraction is out of range while
// text or a boolean is an invalid value.
TEST(Scroll, ParameterErrorsInOrder) {
    struct Case {
        Json params;
        std::string expected;
    };
    const Case cases[] = {
        {{{"y", 140}, {"dx", 100001}}, invalidValue("x")},
        {{{"x", 200}, {"y", 100000.5}, {"dx", "1"}}, kBadPoint},
        {{{"x", 200}, {"y", 140}, {"dx", 100001}, {"dy", "1"}}, outOfRange("dx")},
        {{{"x", 200}, {"y", 140}, {"dx", -100001}}, outOfRange("dx")},
        {{{"x", 200}, {"y", 140}, {"dx", 1.5}}, outOfRange("dx")},
        {{{"x", 200}, {"y", 140}, {"dx", true}}, invalidValue("dx")},
        {{{"x", 200}, {"y", 140}, {"dy", "1"}}, invalidValue("dy")},
        {{{"x", 200}, {"y", 140}, {"dy", 100001}}, outOfRange("dy")},
    };
    for (const auto& c : cases) {
        Json s = inputDesktop();
        s["frontmost"] = nullptr;
        InputFixture f(s);
        EXPECT_EQ(f.error(inputRequest("scroll", c.params)), c.expected) << c.params;
        EXPECT_TRUE(f.events.posted.empty());
    }
}

TEST(Scroll, PostsOneEventWithTheWheelsAtThePoint) {
    struct Case {
        Json params;
        // The vertical amount travels in wheel1 and the horizontal one in wheel2, signs unchanged:
        // a dx of 7 alone gives 0 and 7.
        int32_t wheel1, wheel2;
    };
    // The limits of 100000 and -100000 are themselves accepted. With neither dx nor dy the request
    // still succeeds and posts one event with both wheels at 0.
    const Case cases[] = {
        {{{"x", 200}, {"y", 140}, {"dy", -3}}, -3, 0},
        {{{"x", 200}, {"y", 140}, {"dx", 7}}, 0, 7},
        {{{"x", 200}, {"y", 140}, {"dx", 100000}, {"dy", -100000}}, -100000, 100000},
        {{{"x", 200}, {"y", 140}, {"dx", 5.0}, {"dy", 2}}, 2, 5},
        {{{"x", 200}, {"y", 140}}, 0, 0},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.serve(inputRequest("scroll", c.params))["result"], Json({{"ok", true}}));
        ASSERT_EQ(f.events.posted.size(), 1u) << c.params;
        const auto& [pid, e] = f.events.posted[0];
        EXPECT_EQ(pid, 101);
        EXPECT_EQ(e.kind, testing::EventKind::scroll);
        EXPECT_EQ(e.scrollUnits, 0);
        EXPECT_EQ(e.wheel1, c.wheel1) << c.params;
        EXPECT_EQ(e.wheel2, c.wheel2) << c.params;
        EXPECT_EQ(e.wheel3, 0);
        EXPECT_EQ(e.location, (platform::Point{200, 140}));
        // Exactly one entry, and it is the helper's own source.
        EXPECT_EQ(f.events.sources, std::vector{f.helper.source.get()});
    }
}

// A pop-up of Mail that maps over the point after `before` events have gone out: the backend
// refuses every later event that is not a release, the request fails with the area text and
// a button that went down still comes up.
TEST(PointerInput, AWindowThatComesOverThePointAfterTheCheckTakesNoEvent) {
    struct Case {
        const char* op;
        Json params;
        // The number of events already in the log when the pop-up appears. The hook sees the log
        // before the event being posted is added to it, so 0 puts the pop-up in the way of the
        // very first event.
        std::size_t before;
        std::vector<Mouse> posted;
    };
    const Json at = {{"x", 200}, {"y", 140}};
    Json twice = at;
    twice["count"] = 2;
    Json down = at;
    down["action"] = "down";
    Json move = at;
    move["action"] = "move";
    Json triple = at;
    triple["action"] = "click";
    triple["count"] = 3;
    // The press at 200,140 goes out, the pop-up then blocks the move to 260,140, and the release
    // is expected back at 200,140, the last place an event reached.
    const Json drag = {{"action", "drag"},
                       {"path", {{{"x", 200}, {"y", 140}}, {{"x", 260}, {"y", 140}}}}};
    const Case cases[] = {
        {"click", at, 0, {}},
        {"click", twice, 2, {{1, 0, 1, 101, 200, 140}, {2, 0, 1, 101, 200, 140}}},
        {"scroll", at, 0, {}},
        {"mouse", move, 0, {}},
        {"mouse", down, 0, {}},
        {"mouse",
         triple,
         4,
         {{1, 0, 1, 101, 200, 140},
          {2, 0, 1, 101, 200, 140},
          {1, 0, 2, 101, 200, 140},
          {2, 0, 2, 101, 200, 140}}},
        {"mouse", drag, 1, {{1, 0, 1, 101, 200, 140}, {2, 0, 1, 101, 200, 140}}},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        f.events.onPost = [&](int, const testing::LoggedEvent&) {
            if (f.events.posted.size() != c.before) return;
            auto& windows = f.desktop.scenario().windows;
            // A refused event does not lengthen the log, so the release that follows it in the
            // drag arrives here with the same count. Without this test a second pop-up would be
            // inserted.
            if (windows.front().pid == 202) return;
            platform::sim::SimWindow popup;
            popup.pid = 202;
            // Spans x 150 to 350 and y 100 to 200, which covers both ends of the drag. It goes to
            // the start of the list because the windows are ordered front to back.
            popup.frame = {150, 100, 200, 100};
            windows.insert(windows.begin(), popup);
        };
        EXPECT_EQ(f.error(inputRequest(c.op, c.params)), kOutside) << c.op << " " << c.params;
        if (std::string(c.op) == "scroll") {
            EXPECT_TRUE(f.events.posted.empty());
        } else {
            EXPECT_EQ(mouseEvents(f), c.posted) << c.op << " " << c.params;
        }
        // The helper must not remember a button as held after a refused press. This matters most
        // for the "down" action, which has no release of its own to clear it.
        EXPECT_FALSE(f.helper.heldButton) << c.op << " " << c.params;
    }
}

// Every posted pointer event moves the simulated pointer, releases included; `cursor` reads
// it back.
TEST(Cursor, ReportsWherePointerEventsLeftThePointer) {
    Json scenario = inputDesktop();
    // A starting place that no event has set shows that the first answer is read from the desktop
    // and not from the last event posted.
    scenario["pointer"] = {12, 34};
    InputFixture f(scenario);
    // Built by hand without an apps list, because `cursor` passes the system gate and not the
    // action gate.
    const Json cursor = {{"id", 1}, {"op", "cursor"}};
    EXPECT_EQ(f.serve(cursor)["result"], Json({{"x", 12}, {"y", 34}}));
    f.serve(inputRequest("click", {{"x", 200.5}, {"y", 140}}));
    EXPECT_EQ(f.serve(cursor)["result"], Json({{"x", 200.5}, {"y", 140}}));
    f.serve(inputRequest("scroll", {{"x", 300}, {"y", 150}, {"dy", 5}}));
    EXPECT_EQ(f.serve(cursor)["result"], Json({{"x", 300}, {"y", 150}}));
    // A refused event leaves it where it was.
    EXPECT_EQ(f.error(inputRequest("click", {{"x", 1000}, {"y", 600}})), kOutside);
    EXPECT_EQ(f.serve(cursor)["result"], Json({{"x", 300}, {"y", 150}}));
}

}  // namespace
}  // namespace ch
