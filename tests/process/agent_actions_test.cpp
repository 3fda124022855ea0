// The pointer, hold and zoom operations as a controller sees them on the simulated desktop:
// their parameter texts, their gates, the events in the effect log, and that no button or key
// they press is left down, whatever ends the request.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "helper_process.h"
#include "observe/base64.h"
#include "support/png_decode.h"

namespace ch::testing {
namespace {

using namespace std::chrono_literals;

// Drives a helper process through JSON requests and checks two things: the reply, compared as a
// whole, and the log of mouse and key events the helper produced. Each test builds the same
// two-app desktop, sends operations for Notes only, and then looks at which events were logged,
// where and in what order. Stop is given as SIGUSR1, and other signals, quit or closed input end
// the process. Tests that count events start a fresh helper for each case, because its log keeps
// growing.
const std::string kStopLine = R"({"event":"stop"})";
const std::string kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
// Replies are compared in full, code and Korean text alike, so changing a message in the helper
// means changing it here too.
const std::string kArea = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";
const std::string kSecure = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";
const Json kOk = {{"ok", true}};

// Notes (101) in front with a plain field focused; Mail (202) to the lower right, partly
// over nothing of Notes.
Json desktop() {
    // Frames are x, y, width and height. Notes covers x 100 to 900 and y 80 to 680; Mail covers x
    // 850 to 1250 and y 500 to 800. The coordinates in the tests depend on this: (200, 140) is
    // Notes alone, (900, 700) is Mail alone, and (1500, 100) is on no window.
    return Json{
        {"permissions", {{"accessibility", true}, {"screen", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"focus", "field"}},
          {{"pid", 202}, {"bundleId", "com.example.mail"}, {"name", "Mail"}, {"focus", "field"}}}},
        {"displays", {{{"frame", {0, 0, 1920, 1080}}, {"visibleFrame", {0, 25, 1920, 1055}}}}},
        {"windows",
         {{{"pid", 101}, {"frame", {100, 80, 800, 600}}, {"color", "#3366ff"}},
          {{"pid", 202}, {"frame", {850, 500, 400, 300}}, {"color", "#ff0000"}}}},
        {"elements",
         {{"field", {{"AXRole", "AXTextField"}}},
          {"password", {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}}}}},
    };
}

// Takes params by value, so the caller's table row stays unchanged. Notes is the allowed app
// unless the caller set apps itself; an empty list counts as set and is kept, which the allow-list
// test needs.
Json request(int id, const std::string& op, Json params = Json::object()) {
    params["id"] = id;
    params["op"] = op;
    if (!params.contains("apps")) params["apps"] = {"com.example.notes"};
    return params;
}

// A mouse entry of the log without its time.
Json mouse(int type, int button, int64_t state, double x, double y, int pid = 101) {
    // The pid defaults to Notes, so every expected entry also checks that the event went to the
    // allowed app.
    return Json{{"kind", "mouse"}, {"pid", pid}, {"type", type},       {"button", button},
                {"x", x},          {"y", y},     {"clickState", state}};
}

// Times differ from run to run and would break whole-entry comparison. It works on a copy; tests
// that measure time read the original entries.
std::vector<Json> untimed(std::vector<Json> entries) {
    for (auto& e : entries) e.erase("t");
    return entries;
}

// Starts from an explicit array, since a default Json is null and an empty path would then not be
// a list.
Json path(std::initializer_list<std::pair<double, double>> points) {
    Json out = Json::array();
    for (auto [x, y] : points) out.push_back({{"x", x}, {"y", y}});
    return out;
}

TEST(AgentActions, ParameterErrorsHaveTheirTexts) {
    const std::string action = "invalid_params: 마우스 동작이 올바르지 않습니다.";
    const std::string button = "invalid_params: 마우스 버튼이 올바르지 않습니다.";
    const std::string badPath = "invalid_params: 드래그 경로가 올바르지 않습니다.";
    const std::string area = "invalid_params: 영역이 올바르지 않습니다.";
    // One point too many for a path. All of them, x 200 to 300 at y 140, lie on Notes, so only
    // their number can be the reason for the refusal.
    Json hundredAndOne = Json::array();
    for (int i = 0; i < 101; ++i) hundredAndOne.push_back({{"x", 200 + i}, {"y", 140}});
    struct Case {
        std::string op;
        Json params;
        std::string error;
    };
    // The same mistake may have different texts: a coordinate out of range is a coordinate error
    // for down (1e6) but a path error inside a drag (2e5). Limits are tried from just outside, as
    // with count 0 and 4 or ms 0 and 10001.
    const Case cases[] = {
        {"mouse", {{"x", 200}, {"y", 140}}, action},
        {"mouse", {{"action", "hover"}, {"x", 200}, {"y", 140}}, action},
        {"mouse", {{"action", 1}, {"x", 200}, {"y", 140}}, action},
        {"mouse", {{"action", "MOVE"}, {"x", 200}, {"y", 140}}, action},
        {"mouse", {{"action", "click"}, {"y", 140}}, "invalid_params: x 값이 올바르지 않습니다."},
        {"mouse",
         {{"action", "down"}, {"x", 200}, {"y", 1e6}},
         "invalid_params: 화면 좌표가 올바르지 않습니다."},
        {"mouse", {{"action", "click"}, {"x", 200}, {"y", 140}, {"button", "side"}}, button},
        {"mouse", {{"action", "up"}, {"x", 200}, {"y", 140}, {"button", "Middle"}}, button},
        {"mouse",
         {{"action", "click"}, {"x", 200}, {"y", 140}, {"count", 4}},
         "invalid_params: count 값이 허용 범위를 벗어났습니다."},
        {"mouse",
         {{"action", "click"}, {"x", 200}, {"y", 140}, {"count", 0}},
         "invalid_params: count 값이 허용 범위를 벗어났습니다."},
        {"mouse", {{"action", "drag"}}, badPath},
        {"mouse", {{"action", "drag"}, {"path", path({{200, 140}})}}, badPath},
        {"mouse", {{"action", "drag"}, {"path", hundredAndOne}}, badPath},
        {"mouse", {{"action", "drag"}, {"path", {{{"x", 200}, {"y", 140}}, {200, 150}}}}, badPath},
        {"mouse",
         {{"action", "drag"}, {"path", {{{"x", 200}, {"y", 140}}, {{"x", 210}}}}},
         badPath},
        {"mouse",
         {{"action", "drag"}, {"path", {{{"x", 200}, {"y", 140}}, {{"x", "210"}, {"y", 140}}}}},
         badPath},
        {"mouse", {{"action", "drag"}, {"path", path({{200, 140}, {200, 2e5}})}}, badPath},
        {"mouse",
         {{"action", "drag"}, {"path", path({{200, 140}, {210, 140}})}, {"button", "back"}},
         button},
        {"hold", Json::object(), "invalid_params: 키 조합이 올바르지 않습니다."},
        {"hold", {{"keys", {"shift"}}}, "invalid_params: 지원하지 않는 키 조합입니다."},
        {"hold", {{"keys", {"a", "b"}}}, "invalid_params: 지원하지 않는 키 조합입니다."},
        {"hold", {{"keys", {"a"}}, {"ms", 0}}, "invalid_params: ms 값이 허용 범위를 벗어났습니다."},
        {"hold",
         {{"keys", {"a"}}, {"ms", 10001}},
         "invalid_params: ms 값이 허용 범위를 벗어났습니다."},
        {"hold", {{"keys", {"a"}}, {"ms", "5"}}, "invalid_params: ms 값이 올바르지 않습니다."},
        {"zoom", {{"y", 0}, {"width", 10}, {"height", 10}}, area},
        {"zoom", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}}, area},
        {"zoom", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", -1}}, area},
        {"zoom", {{"x", "0"}, {"y", 0}, {"width", 10}, {"height", 10}}, area},
        {"zoom",
         {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"maxWidth", 3841}},
         "invalid_params: maxWidth 값이 허용 범위를 벗어났습니다."},
    };
    // One helper takes all the rows, which also shows that a refused request doesn't disturb the
    // next one.
    HelperProcess helper(desktop());
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        EXPECT_EQ(helper.request(request(id, c.op, c.params)), errorResponse(id, c.error))
            << c.op << " " << c.params;
    }
    // Checked once after the loop: the log covers all the rows, so a single event from any refused
    // request fails the test.
    EXPECT_TRUE(helper.logEntries("mouse").empty());
    EXPECT_TRUE(helper.logEntries("key").empty());
}

TEST(AgentActions, AllowListAndStopComeBeforeTheParameters) {
    // Each parameter set is wrong on purpose. If the helper read the parameters before the gates,
    // the reply would be invalid_params instead of the gate's error.
    const std::pair<std::string, Json> ops[] = {
        {"mouse", {{"action", "bogus"}}},
        {"hold", {{"keys", "bogus"}}},
        {"zoom", {{"x", "bogus"}}},
    };
    HelperProcess helper(desktop());
    int id = 0;
    for (const auto& [op, params] : ops) {
        Json none = params;
        none["apps"] = Json::array();
        ++id;
        EXPECT_EQ(helper.request(request(id, op, none)),
                  errorResponse(id, "not_allowed: 허용된 앱이 없습니다."))
            << op;
    }
    helper.signal(SIGUSR1);
    // The stop event comes unasked. It is read here so that it doesn't stand in front of the
    // replies to the requests below.
    ASSERT_EQ(helper.readLine(), kStopLine);
    // These requests name an allowed app again, so the stop alone accounts for the refusal; the
    // ids run on from 4.
    for (const auto& [op, params] : ops) {
        ++id;
        EXPECT_EQ(helper.request(request(id, op, params)), errorResponse(id, kStopped)) << op;
    }
}

TEST(AgentActions, ClicksMovesAndPressesPostTheirEventTypes) {
    struct Case {
        Json params;
        std::vector<Json> events;
    };
    // A click with count n gives n pairs of down and up whose click state rises from 1 to n. The
    // types depend on the button: 1 and 2 for left, 3 and 4 for right, 25 and 26 for middle. A
    // plain move is type 5 with click state 0, and 300.5 must arrive unrounded.
    const Case cases[] = {
        {{{"action", "click"}, {"x", 200}, {"y", 140}, {"count", 3}},
         {mouse(1, 0, 1, 200, 140), mouse(2, 0, 1, 200, 140), mouse(1, 0, 2, 200, 140),
          mouse(2, 0, 2, 200, 140), mouse(1, 0, 3, 200, 140), mouse(2, 0, 3, 200, 140)}},
        {{{"action", "click"}, {"x", 200}, {"y", 140}, {"button", "middle"}},
         {mouse(25, 2, 1, 200, 140), mouse(26, 2, 1, 200, 140)}},
        {{{"action", "click"}, {"x", 200}, {"y", 140}, {"button", "right"}, {"count", 2}},
         {mouse(3, 1, 1, 200, 140), mouse(4, 1, 1, 200, 140), mouse(3, 1, 2, 200, 140),
          mouse(4, 1, 2, 200, 140)}},
        {{{"action", "move"}, {"x", 300.5}, {"y", 200}}, {mouse(5, 0, 0, 300.5, 200)}},
        {{{"action", "down"}, {"x", 300}, {"y", 200}, {"button", "middle"}},
         // Held, then let go at the end of input.
         {mouse(25, 2, 1, 300, 200), mouse(26, 2, 1, 300, 200)}},
    };
    for (const auto& c : cases) {
        HelperProcess helper(desktop());
        EXPECT_EQ(helper.request(request(1, "mouse", c.params)), okResponse(1)) << c.params;
        // The input is closed and the exit awaited before the log is read; otherwise the release
        // that ends the held middle button might not be there yet.
        helper.closeInput();
        EXPECT_EQ(helper.wait(), 0);
        EXPECT_EQ(untimed(helper.logEntries("mouse")), c.events) << c.params;
    }
}

TEST(AgentActions, DownMoveUpIsADragOfTheHeldButton) {
    HelperProcess helper(desktop());
    EXPECT_EQ(helper.request(request(1, "mouse", {{"action", "down"}, {"x", 200}, {"y", 140}})),
              okResponse(1));
    EXPECT_EQ(helper.request(request(2, "mouse", {{"action", "move"}, {"x", 250}, {"y", 160}})),
              okResponse(2));
    // Released somewhere else than the pointer is: it goes there first, still dragging.
    EXPECT_EQ(helper.request(request(3, "mouse", {{"action", "up"}, {"x", 300}, {"y", 170}})),
              okResponse(3));
    // A move after the release must be type 5 again, not the drag type 6. That shows the helper
    // has forgotten the button.
    EXPECT_EQ(helper.request(request(4, "mouse", {{"action", "move"}, {"x", 310}, {"y", 170}})),
              okResponse(4));
    // The up request at (300, 170) accounts for two entries, a drag to that point and then the
    // release, so the target sees no jump between its last drag and the button going up.
    EXPECT_EQ(untimed(helper.logEntries("mouse")),
              (std::vector<Json>{mouse(1, 0, 1, 200, 140), mouse(6, 0, 0, 250, 160),
                                 mouse(6, 0, 0, 300, 170), mouse(2, 0, 1, 300, 170),
                                 mouse(5, 0, 0, 310, 170)}));
}

TEST(AgentActions, UpOutsideTheAreaFailsAndLetsGoWhereLastAllowed) {
    struct Case {
        const char* what;
        Json up;
        std::string error;
    };
    // Both points are refused, but for different reasons: (900, 700) belongs to Mail, which isn't
    // allowed, while (1500, 100) has no window to ask about.
    const Case cases[] = {
        {"over Mail", {{"x", 900}, {"y", 700}}, kArea},
        {"over no window",
         {{"x", 1500}, {"y", 100}},
         "target_unavailable: 포인터 대상 앱을 확인할 수 없습니다."},
    };
    for (const auto& c : cases) {
        HelperProcess helper(desktop());
        EXPECT_EQ(
            helper.request(request(
                1, "mouse", {{"action", "down"}, {"x", 200}, {"y", 140}, {"button", "right"}})),
            okResponse(1));
        // Sets the last allowed point to (400, 300), apart from the press at (200, 140), so the
        // expected release can tell the two places apart.
        EXPECT_EQ(helper.request(request(2, "mouse", {{"action", "move"}, {"x", 400}, {"y", 300}})),
                  okResponse(2));
        // The table row is const, so the action and the button are added to a copy. The button is
        // the one pressed above.
        Json up = c.up;
        up["action"] = "up";
        up["button"] = "right";
        EXPECT_EQ(helper.request(request(3, "mouse", up)), errorResponse(3, c.error)) << c.what;
        helper.closeInput();
        EXPECT_EQ(helper.wait(), 0);
        // Let go once, at the last allowed point, and never again at the end of input.
        EXPECT_EQ(untimed(helper.logEntries("mouse")),
                  (std::vector<Json>{mouse(3, 1, 1, 200, 140), mouse(7, 1, 0, 400, 300),
                                     mouse(4, 1, 1, 400, 300)}))
            << c.what;
    }
}

TEST(AgentActions, DragMovesInSmallStepsOnAPressedButton) {
    HelperProcess helper(desktop());
    Json params = {{"action", "drag"},
                   {"path", path({{200, 140}, {263, 140}, {263, 150}})},
                   {"button", "middle"}};
    EXPECT_EQ(helper.request(request(1, "mouse", params)), okResponse(1));
    auto events = untimed(helper.logEntries("mouse"));
    // Must be an ASSERT: front, back and the indexing below need the entries to exist.
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(events.front(), mouse(25, 2, 1, 200, 140));
    EXPECT_EQ(events.back(), mouse(26, 2, 1, 263, 150));
    // The last known pointer position, starting at the press; each step is measured from it.
    double x = 200, y = 140;
    bool passedCorner = false;
    // Leaves out the press and the release. Written as i + 1 < size so that nothing is subtracted
    // from an unsigned size.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        const Json& e = events[i];
        ASSERT_EQ(e["type"], 27) << e;
        ASSERT_EQ(e["button"], 2) << e;
        double nx = e["x"], ny = e["y"];
        // No step may exceed 20 px, with a little room for rounding. The first leg of 63 px
        // therefore needs four steps of 15.75 px, as three would be 21 px each.
        EXPECT_LE(std::hypot(nx - x, ny - y), 20.0 + 1e-9) << e;
        // An exact comparison on purpose: the drag has to land on the corner itself, not cut
        // across it.
        if (nx == 263 && ny == 140) passedCorner = true;
        x = nx;
        y = ny;
    }
    EXPECT_TRUE(passedCorner) << "the drag went through every path point";
    // The last move already reaches the end point, so the release happens without a jump.
    EXPECT_EQ(x, 263);
    EXPECT_EQ(y, 150);
    // 63 px in four steps, then 10 px in one.
    EXPECT_EQ(events.size(), 2u + 4u + 1u);
}

TEST(AgentActions, EveryPathPointIsCheckedBeforeAnythingIsPressed) {
    // The forbidden point stands last, in the middle and first. With it last, a helper that
    // checked points only on reaching them would already have pressed and dragged over Notes, and
    // the log would not be empty.
    const std::pair<const char*, Json> cases[] = {
        {"the last point over Mail", path({{200, 140}, {400, 300}, {900, 700}})},
        {"a middle point over Mail", path({{200, 140}, {900, 700}, {400, 300}})},
        {"the first point over Mail", path({{900, 700}, {200, 140}})},
    };
    for (const auto& [what, points] : cases) {
        HelperProcess helper(desktop());
        EXPECT_EQ(helper.request(request(1, "mouse", {{"action", "drag"}, {"path", points}})),
                  errorResponse(1, kArea))
            << what;
        EXPECT_TRUE(helper.logEntries("mouse").empty()) << what;
    }
}

TEST(AgentActions, StopDuringADragLetsGoAtOnce) {
    HelperProcess helper(desktop());
    Json points = Json::array();
    // A zigzag between x 150 and 750 with y from 100 to 490, all on Notes and clear of Mail. The
    // 39 legs of about 600 px take over a thousand steps of at most 20 px, which keeps the drag
    // busy until the stop arrives.
    for (int i = 0; i < 40; ++i)
        points.push_back({{"x", 150 + (i % 2) * 600}, {"y", 100 + i * 10}});
    // Sent without waiting for the reply, which would come only when the drag is over.
    helper.send(request(1, "mouse", {{"action", "drag"}, {"path", points}}));
    // Waits for the press and some movement, so that the stop falls in the middle of the drag and
    // the release point differs from the start.
    ASSERT_TRUE(waitForLog(helper, "mouse", 3));
    helper.signal(SIGUSR1);
    EXPECT_EQ(helper.readLine(), kStopLine);
    EXPECT_EQ(parsedLine(helper), errorResponse(1, kStopped));

    auto entries = helper.logEntries();
    // The size stands for not found, and the ASSERT after the loop turns a log without a stop
    // entry into a failure.
    size_t stop = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]["kind"] == "stop") stop = i;
    }
    ASSERT_LT(stop, entries.size());
    std::vector<Json> after;
    Json lastBefore;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]["kind"] != "mouse") continue;
        // Overwritten by each mouse entry ahead of the stop, so it ends as the pointer's last
        // position before it.
        if (i < stop) lastBefore = entries[i];
        if (i > stop) after.push_back(entries[i]);
    }
    // Exactly one event after the press of Stop: the release where the pointer was.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["type"], 2);
    EXPECT_EQ(after[0]["x"], lastBefore["x"]);
    EXPECT_EQ(after[0]["y"], lastBefore["y"]);
    // Log times are in milliseconds, so the button must be up within a tenth of a second of the
    // stop.
    EXPECT_LT(after[0]["t"].get<double>() - entries[stop]["t"].get<double>(), 100.0);
}

TEST(AgentActions, HoldPressesWaitsAndReleases) {
    HelperProcess helper(desktop());
    // The capital in Shift is deliberate; this spelling has to be accepted as well as the shift
    // used elsewhere.
    EXPECT_EQ(helper.request(request(1, "hold", {{"keys", {"Shift", "a"}}, {"ms", 300}})),
              okResponse(1));
    auto keys = helper.logEntries("key");
    // Two entries for two keys: shift has no event of its own and travels as the flag 0x20000 on
    // the press and the release of a.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0]["down"].get<bool>());
    EXPECT_FALSE(keys[1]["down"].get<bool>());
    for (const auto& k : keys) {
        EXPECT_EQ(k["keyCode"], 0);
        EXPECT_EQ(k["flags"], 0x20000);
        EXPECT_EQ(k["pid"], 101);
    }
    // Only a lower bound, because a busy machine can lengthen the wait but must never shorten it.
    EXPECT_GE(keys[1]["t"].get<double>() - keys[0]["t"].get<double>(), 300.0);
}

TEST(AgentActions, HoldKeepsThePasswordFieldGuardOfKey) {
    Json scenario = desktop();
    // Moves the focus of Notes, the front app, to the element whose subrole is AXSecureTextField.
    scenario["apps"][0]["focus"] = "password";
    HelperProcess helper(scenario);
    EXPECT_EQ(helper.request(request(1, "hold", {{"keys", {"a"}}, {"ms", 10}})),
              errorResponse(1, kSecure));
    EXPECT_EQ(helper.request(request(2, "hold", {{"keys", {"shift", "enter"}}, {"ms", 10}})),
              errorResponse(2, kSecure));
    // Checked before the permitted key is sent, so the two entries counted at the end can only
    // come from tab.
    EXPECT_TRUE(helper.logEntries("key").empty());
    // The keys a password field permits to `key` it permits to `hold` too.
    EXPECT_EQ(helper.request(request(3, "hold", {{"keys", {"tab"}}, {"ms", 10}})), okResponse(3));
    EXPECT_EQ(helper.logEntries("key").size(), 2u);
}

TEST(AgentActions, StopDuringAHoldLetsGoAtOnce) {
    HelperProcess helper(desktop());
    auto start = std::chrono::steady_clock::now();
    // Eight seconds is inside the accepted range and far longer than the test should take, so an
    // early end can only come from the stop.
    helper.send(request(1, "hold", {{"keys", {"ctrl", "x"}}, {"ms", 8000}}));
    ASSERT_TRUE(waitForLog(helper, "key", 1));
    helper.signal(SIGUSR1);
    EXPECT_EQ(helper.readLine(), kStopLine);
    EXPECT_EQ(parsedLine(helper), errorResponse(1, kStopped));
    // Half the requested hold: time enough for a slow machine, yet proof that the hold was cut
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    auto entries = helper.logEntries();
    ASSERT_GE(entries.size(), 3u);
    // The release has to be the entry right after the stop, with nothing logged between or behind
    // them.
    EXPECT_EQ(entries[entries.size() - 2]["kind"], "stop");
    const Json& release = entries.back();
    EXPECT_EQ(release["kind"], "key");
    EXPECT_FALSE(release["down"].get<bool>());
    EXPECT_EQ(release["keyCode"], 7);
    // The release still carries the control flag, matching its press.
    EXPECT_EQ(release["flags"], 0x40000);
}

TEST(AgentActions, HeldButtonIsReleasedOnQuitAndAtTheEndOfInput) {
    for (bool quit : {true, false}) {
        HelperProcess helper(desktop());
        EXPECT_EQ(helper.request(request(1, "mouse", {{"action", "down"}, {"x", 220}, {"y", 150}})),
                  okResponse(1));
        if (quit) {
            // Built by hand because request() would add an apps list, which quit is sent without.
            EXPECT_EQ(helper.request(Json{{"id", 2}, {"op", "quit"}}), okResponse(2));
        } else {
            helper.closeInput();
        }
        EXPECT_EQ(helper.wait(), 0);
        // Exactly one release, at the place of the press: the exit must neither forget the button
        // nor let it go twice.
        EXPECT_EQ(untimed(helper.logEntries("mouse")),
                  (std::vector<Json>{mouse(1, 0, 1, 220, 150), mouse(2, 0, 1, 220, 150)}))
            << (quit ? "quit" : "end of input");
    }
}

TEST(AgentActions, TerminationSignalsLetGoOfWhatIsHeld) {
    struct Case {
        int sig;
        const char* op;
        Json params;
        const char* kind;
    };
    // Covers a button held between requests, where the helper is idle, and a key held inside a
    // running request, where the signal interrupts the wait.
    const Case cases[] = {
        {SIGTERM, "mouse", {{"action", "down"}, {"x", 220}, {"y", 150}}, "mouse"},
        {SIGINT, "mouse", {{"action", "down"}, {"x", 220}, {"y", 150}}, "mouse"},
        {SIGHUP, "hold", {{"keys", {"ctrl", "x"}}, {"ms", 8000}}, "key"},
        {SIGTERM, "hold", {{"keys", {"ctrl", "x"}}, {"ms", 8000}}, "key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.op << " ended by signal " << c.sig);
        HelperProcess helper(desktop());
        helper.send(request(1, c.op, c.params));
        // The signal may only be sent once the press is logged; sent earlier, it could end the
        // helper with nothing held.
        ASSERT_TRUE(waitForLog(helper, c.kind, 1));
        helper.signal(c.sig);
        // The exit status follows the shell's convention for signals: SIGHUP gives 129, SIGINT 130
        // and SIGTERM 143.
        EXPECT_EQ(helper.wait(), 128 + c.sig);
        auto events = helper.logEntries(c.kind);
        ASSERT_EQ(events.size(), 2u);
        // The two kinds of entry show a release differently: type 2 for the left button, down
        // false for a key.
        const bool released = std::string(c.kind) == "mouse" ? events[1]["type"] == 2
                                                             : !events[1]["down"].get<bool>();
        EXPECT_TRUE(released) << events[1].dump();
    }
}

// Standard base64 back to bytes (the test's own reading of the wire format).
std::string fromBase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        // Padding ends the data; the two or four bits still waiting are filler and are dropped.
        if (c == '=') break;
        // A character's place in the alphabet is its 6-bit value. The text must hold only alphabet
        // characters and padding, since find gives no usable value for others such as line breaks.
        bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
        count += 6;
        // At most one byte is ready per character, so an if is enough. For TWE= the first two
        // characters give 12 bits: 0x4D goes out and four bits stay; E makes ten, 0x61 goes out,
        // and the last two zero bits are left over.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

TEST(AgentActions, ZoomShowsTheAreaWithTheScreenshotRules) {
    HelperProcess helper(desktop(), false);
    // Across the lower right corner of Notes and the upper left of Mail.
    Json r = helper.request(
        request(1, "zoom", {{"x", 800}, {"y", 450}, {"width", 200}, {"height", 100}}));
    ASSERT_EQ(r.value("ok", false), true) << r;
    const Json& map = r["result"];
    EXPECT_EQ(map["width"], 200);
    EXPECT_EQ(map["height"], 100);
    EXPECT_EQ(map["scale"], 1.0);
    EXPECT_EQ(map["origin"], (Json{{"x", 800}, {"y", 450}}));
    auto image = observe::decodePng(fromBase64(map["png"].get<std::string>()));
    ASSERT_TRUE(image);
    // The pixel lookup below uses 200 as its row length, so a wrong size must end the test here.
    ASSERT_EQ(image->width, 200);
    ASSERT_EQ(image->height, 100);
    auto pixel = [&](int x, int y) {
        // Four bytes a pixel, row after row: (150, 80) starts at (80 * 200 + 150) * 4 = 64600. The
        // fourth byte is not compared.
        const uint8_t* p = &image->pixels[(static_cast<size_t>(y) * 200 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Image points are offsets from the zoom origin (800, 450): (10, 10) is (810, 460) on the
    // desktop, within Notes and left of Mail.
    EXPECT_EQ(pixel(10, 10), (std::vector<int>{0x33, 0x66, 0xff}));  // Notes
    // Desktop point (950, 530), inside Mail's frame: its red #ff0000 must not show, only black.
    EXPECT_EQ(pixel(150, 80), (std::vector<int>{0, 0, 0}));          // Mail is not allowed
    // Desktop point (950, 460), right of Notes and above Mail.
    EXPECT_EQ(pixel(150, 10), (std::vector<int>{0, 0, 0}));          // nobody's

    // Wider than maxWidth: scaled down, never up.
    r = helper.request(request(
        2, "zoom", {{"x", 100}, {"y", 80}, {"width", 800}, {"height", 600}, {"maxWidth", 400}}));
    ASSERT_EQ(r.value("ok", false), true) << r;
    // 800 px limited to 400 gives scale 0.5, and the height follows from 600 to 300.
    EXPECT_EQ(r["result"]["width"], 400);
    EXPECT_EQ(r["result"]["height"], 300);
    EXPECT_EQ(r["result"]["scale"], 0.5);
    r = helper.request(request(
        3, "zoom", {{"x", 100}, {"y", 80}, {"width", 50}, {"height", 40}, {"maxWidth", 3840}}));
    // With a limit of 3840 an area 50 px wide keeps its size and scale 1.
    EXPECT_EQ(r["result"]["width"], 50);
    EXPECT_EQ(r["result"]["scale"], 1.0);

    // An area without an allowed window.
    EXPECT_EQ(helper.request(
                  request(4, "zoom", {{"x", 1300}, {"y", 100}, {"width", 100}, {"height", 100}})),
              errorResponse(4, "no_windows: 허용된 앱의 화면에 보이는 창이 없습니다."));
}

}  // namespace
}  // namespace ch::testing
