// Input commands as a controller sees them: the events in the effect log, the pace of
// typing in real time, and Stop and desktop changes arriving while typing waits.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "helper_process.h"

namespace ch::testing {
namespace {

using namespace std::chrono_literals;

// kStopLine is a whole output line, while kStopped and kSecure are just the error texts that go
// into errorResponse.
const std::string kStopLine = R"({"event":"stop"})";
const std::string kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
const std::string kSecure = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";

// Notes (101) in front with a plain field focused; Mail (202) to the lower right.
Json desktop() {
    // Notes covers x 100 to 900 and y 80 to 680, Mail x 850 to 1250 and y 500 to 800, so they
    // overlap in a strip that the click test uses. Both apps focus the same element, and
    // "password" is there for the test that moves the focus to it.
    return Json{
        {"permissions", {{"accessibility", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"focus", "field"}},
          {{"pid", 202}, {"bundleId", "com.example.mail"}, {"name", "Mail"}, {"focus", "field"}}}},
        {"windows",
         {{{"pid", 101}, {"frame", {100, 80, 800, 600}}},
          {{"pid", 202}, {"frame", {850, 500, 400, 300}}}}},
        {"elements",
         {{"field", {{"AXRole", "AXTextField"}}},
          {"password", {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}}}}},
    };
}

// Allows Notes alone, so whatever touches Mail has to be refused. It sets id, op and apps last and
// would overwrite them in params.
Json request(int id, const std::string& op, Json params = Json::object()) {
    params["id"] = id;
    params["op"] = op;
    params["apps"] = {"com.example.notes"};
    return params;
}

// The typed batches: the text of every press, checking each has its release right after.
std::vector<std::string> batchTexts(const std::vector<Json>& keys) {
    // Typed events carry their characters in "text" with key code 0 and no flags, unlike the key
    // command, which sends a code and an empty text. The loop bound keeps an odd number of events
    // from reading past the end.
    std::vector<std::string> out;
    EXPECT_EQ(keys.size() % 2, 0u);
    for (size_t i = 0; i + 1 < keys.size(); i += 2) {
        EXPECT_TRUE(keys[i]["down"].get<bool>());
        EXPECT_FALSE(keys[i + 1]["down"].get<bool>());
        EXPECT_EQ(keys[i]["text"], keys[i + 1]["text"]);
        EXPECT_EQ(keys[i]["keyCode"], 0);
        EXPECT_EQ(keys[i]["flags"], 0);
        EXPECT_EQ(keys[i]["pid"], 101);
        out.push_back(keys[i]["text"]);
    }
    return out;
}

// The 45 characters go out as batches of 20, 20 and 5, with pauses of 20 * 12 = 240, 240 and 5 *
// 12 = 60 ms. The times are checked from below because a busy machine may be slower.
TEST(InputProcess, TypingIsPacedTwelveMillisecondsPerCharacter) {
    HelperProcess helper(desktop());
    std::string text = std::string(40, 'a') + "bcdef";
    EXPECT_EQ(helper.request(request(1, "type", {{"text", text}})), okResponse(1));
    // The last pause is waited out before the answer: a key pressed next comes 60 ms later.
    EXPECT_EQ(helper.request(request(2, "key", {{"keys", {"escape"}}})), okResponse(2));
    auto keys = helper.logEntries("key");
    // Three batches and Escape, with a press and a release each, make eight events. The two pops
    // take Escape off the end and keep the time of its press.
    ASSERT_EQ(keys.size(), 8u);
    keys.pop_back();
    double escape = keys.back()["t"];
    keys.pop_back();
    EXPECT_EQ(batchTexts(keys),
              (std::vector<std::string>{std::string(20, 'a'), std::string(20, 'a'), "bcdef"}));
    double t1 = keys[0]["t"], t2 = keys[2]["t"], t3 = keys[4]["t"];
    EXPECT_GE(t2 - t1, 240.0);
    EXPECT_GE(t3 - t2, 240.0);
    EXPECT_GE(escape - t3, 60.0);
}

// A batch holds 20 UTF-16 units and the emoji takes two. After 19 letters there is room for one,
// so the first batch closes at 19 and its pause is 19 * 12 = 228 ms. Counted in whole characters,
// the emoji would have fitted.
TEST(InputProcess, SurrogatePairAtABatchEdgeStartsTheNextBatch) {
    HelperProcess helper(desktop());
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string text = std::string(19, 'a') + emoji + "b";
    EXPECT_EQ(helper.request(request(1, "type", {{"text", text}})), okResponse(1));
    auto keys = helper.logEntries("key");
    EXPECT_EQ(batchTexts(keys), (std::vector<std::string>{std::string(19, 'a'), emoji + "b"}));
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_GE(keys[2]["t"].get<double>() - keys[0]["t"].get<double>(), 228.0);
}

TEST(InputProcess, StopDuringTypingIsAnnouncedAtOnceAndEndsIt) {
    HelperProcess helper(desktop());
    // Ten batches: about 2.4 seconds of typing.
    helper.send(request(1, "type", {{"text", std::string(200, 'a')}}));
    // Two entries are the first batch's press and release, so the signal falls into the typing
    // with most of the text still to come.
    ASSERT_TRUE(waitForLog(helper, "key", 2));
    helper.signal(SIGUSR1);
    // The event line must come before the answer to the interrupted request, so the two are read
    // in this order.
    EXPECT_EQ(helper.readLine(), kStopLine);
    EXPECT_EQ(parsedLine(helper), errorResponse(1, kStopped));

    auto entries = helper.logEntries();
    // Starting past the end lets keys logged before the stop pass the comparison, and a value left
    // unchanged means that no stop was logged.
    size_t stop = entries.size();
    size_t batches = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]["kind"] == "stop") stop = i;
        if (entries[i]["kind"] == "key") {
            EXPECT_LT(i, stop) << "typed after the stop: " << entries[i];
            if (entries[i]["down"].get<bool>()) ++batches;
        }
    }
    ASSERT_LT(stop, entries.size());
    EXPECT_GE(batches, 1u);
    EXPECT_LT(batches, 10u);
    // Later actions are refused until the panel is shown again.
    EXPECT_EQ(helper.request(request(2, "key", {{"keys", {"a"}}})), errorResponse(2, kStopped));
    EXPECT_EQ(helper.request(Json{{"id", 3}, {"op", "indicator"}, {"on", true}}), okResponse(3));
    EXPECT_EQ(helper.request(request(4, "key", {{"keys", {"a"}}})), okResponse(4));
}

// The app and the field are checked again during typing, not just at the start. Each change is
// applied after the first batch has been logged, and it must turn the rest of the request into an
// error with no further key events.
TEST(InputProcess, DesktopChangesTakeEffectAtTheNextBatch) {
    struct Case {
        const char* what;
        Json change;
        std::string error;
    };
    const Case cases[] = {
        {"Mail comes to the front",
         {{"frontmost", 202}},
         "not_allowed: 허용되지 않은 앱입니다: Mail"},
        {"the field becomes a password field",
         {{"elements", {{"field", {{"AXSubrole", "AXSecureTextField"}}}}}},
         kSecure},
        {"secure input switched on", {{"secureInput", true}}, kSecure},
        {"Notes ends", {{"terminated", {101}}}, "not_allowed: 허용되지 않은 앱입니다: Notes"},
    };
    for (const auto& c : cases) {
        Json scenario = desktop();
        scenario["changes"] = {c.change};
        HelperProcess helper(scenario);
        helper.send(request(1, "type", {{"text", std::string(200, 'a')}}));
        // The first batch must be out before the change, or the request could be refused at its
        // start and show nothing about later batches.
        ASSERT_TRUE(waitForLog(helper, "key", 2)) << c.what;
        helper.signal(SIGUSR2);
        EXPECT_EQ(parsedLine(helper), errorResponse(1, c.error)) << c.what;

        auto entries = helper.logEntries();
        size_t change = entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]["kind"] == "change") {
                EXPECT_EQ(entries[i]["index"], 0) << c.what;
                change = i;
            }
            if (entries[i]["kind"] == "key") {
                EXPECT_LT(i, change) << c.what << ": " << entries[i];
            }
        }
        EXPECT_LT(change, entries.size()) << c.what;
    }
}

// A left click is types 1 and 2 with button 0, a right click types 3 and 4 with button 1. A count
// of 2 gives two full pairs, with click state 1 on the first and 2 on the second.
TEST(InputProcess, ClicksPostPressAndReleaseWithTheirClickStates) {
    struct Case {
        Json params;
        std::vector<Json> events;  // type, button, clickState
    };
    auto mouse = [](int type, int button, int state, double x, double y) {
        return Json{{"kind", "mouse"}, {"pid", 101},          {"type", type}, {"button", button},
                    {"x", x},          {"clickState", state}, {"y", y}};
    };
    // The last point, 860 and 510, lies inside both windows and the events go to Notes, the app in
    // front.
    const Case cases[] = {
        {{{"x", 200}, {"y", 140}}, {mouse(1, 0, 1, 200, 140), mouse(2, 0, 1, 200, 140)}},
        {{{"x", 200.5}, {"y", 140.25}, {"count", 2}},
         {mouse(1, 0, 1, 200.5, 140.25), mouse(2, 0, 1, 200.5, 140.25),
          mouse(1, 0, 2, 200.5, 140.25), mouse(2, 0, 2, 200.5, 140.25)}},
        {{{"x", 860}, {"y", 510}, {"button", "right"}},
         {mouse(3, 1, 1, 860, 510), mouse(4, 1, 1, 860, 510)}},
    };
    for (const auto& c : cases) {
        HelperProcess helper(desktop());
        EXPECT_EQ(helper.request(request(1, "click", c.params)), okResponse(1)) << c.params;
        auto logged = helper.logEntries("mouse");
        // The time differs from run to run, so it is removed before the exact comparison.
        for (auto& e : logged) e.erase("t");
        EXPECT_EQ(logged, c.events) << c.params;
    }
    // Over Mail's window nothing is posted.
    HelperProcess helper(desktop());
    // The point is right of Notes' edge at 900, so Mail's window is the one under it.
    EXPECT_EQ(helper.request(request(1, "click", {{"x", 1000}, {"y", 600}})),
              errorResponse(1, "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다."));
    EXPECT_TRUE(helper.logEntries("mouse").empty());
}

// dy goes to wheel1 and dx to wheel2 with sign and size unchanged, even at 100000. With neither
// given, an event with zero wheels is still posted.
TEST(InputProcess, ScrollPostsOneEventWithItsWheels) {
    HelperProcess helper(desktop());
    EXPECT_EQ(helper.request(request(1, "scroll", {{"x", 300}, {"y", 200}, {"dy", -120}})),
              okResponse(1));
    EXPECT_EQ(helper.request(request(2, "scroll", {{"x", 300}, {"y", 200}, {"dx", 100000}})),
              okResponse(2));
    EXPECT_EQ(helper.request(request(3, "scroll", {{"x", 300}, {"y", 200}})), okResponse(3));
    auto logged = helper.logEntries("scroll");
    for (auto& e : logged) e.erase("t");
    auto scroll = [](int w1, int w2) {
        return Json{{"kind", "scroll"}, {"pid", 101},   {"x", 300},    {"y", 200},
                    {"wheel1", w1},     {"wheel2", w2}, {"wheel3", 0}, {"units", 0}};
    };
    EXPECT_EQ(logged, (std::vector<Json>{scroll(-120, 0), scroll(0, 100000), scroll(0, 0)}));
}

// Modifiers get no events of their own; they are added up in the flags of the one press and
// release. From the first case cmd is 0x100000, so shift adds 0x20000 in the third. Names ignore
// case, and a capital "A" does not bring in shift.
TEST(InputProcess, KeyCombinationsAreFlagsOnTwoEvents) {
    struct Case {
        Json keys;
        int code;
        uint64_t flags;
    };
    const Case cases[] = {
        {{"CMD", "A"}, 0, 0x100000},
        {{"ctrl", "alt", "delete"}, 117, 0xC0000},
        {{"cmd", "shift", "z"}, 6, 0x120000},
        {{"Escape"}, 53, 0},
    };
    // One helper serves the four cases, so the log grows across them and is compared once, in
    // order, at the end.
    HelperProcess helper(desktop());
    std::vector<Json> expected;
    int id = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(helper.request(request(id, "key", {{"keys", c.keys}})), okResponse(id));
        ++id;
        for (bool down : {true, false}) {
            expected.push_back({{"kind", "key"},
                                {"pid", 101},
                                {"down", down},
                                {"keyCode", c.code},
                                {"flags", c.flags},
                                {"text", ""}});
        }
    }
    auto logged = helper.logEntries("key");
    for (auto& e : logged) e.erase("t");
    EXPECT_EQ(logged, expected);
}

// Tab is allowed alone but refused with shift, and typing is refused even for an empty text, so
// the field is checked before the text is looked at.
TEST(InputProcess, PasswordFieldTakesOnlyALoneEnterTabOrEscape) {
    Json scenario = desktop();
    scenario["apps"][0]["focus"] = "password";
    HelperProcess helper(scenario);
    struct Case {
        const char* op;
        Json params;
        std::string error;  // "" for success
    };
    const Case cases[] = {
        {"key", {{"keys", {"enter"}}}, ""},       {"key", {{"keys", {"tab"}}}, ""},
        {"key", {{"keys", {"escape"}}}, ""},      {"key", {{"keys", {"shift", "tab"}}}, kSecure},
        {"type", {{"text", "hunter2"}}, kSecure}, {"type", {{"text", ""}}, kSecure},
    };
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        Json expected = c.error.empty() ? okResponse(id) : errorResponse(id, c.error);
        EXPECT_EQ(helper.request(request(id, c.op, c.params)), expected) << c.params;
    }
    std::vector<int> codes;
    for (const auto& e : helper.logEntries("key")) codes.push_back(e["keyCode"]);
    // Three accepted keys give a press and a release each, for enter, tab and escape in turn. The
    // refused requests add nothing.
    EXPECT_EQ(codes, (std::vector<int>{36, 36, 48, 48, 53, 53}));
}

TEST(InputProcess, EventsThatCannotBeCreatedAreReported) {
    Json scenario = desktop();
    scenario["failEventCreation"] = true;
    HelperProcess helper(scenario);
    // The point lies inside Notes, so the failure comes from creating the event and not from the
    // area check.
    EXPECT_EQ(helper.request(request(1, "click", {{"x", 200}, {"y", 140}})),
              errorResponse(1, "input_failed: 마우스 입력을 만들 수 없습니다."));
    EXPECT_EQ(helper.request(request(2, "scroll", {{"x", 200}, {"y", 140}})),
              errorResponse(2, "input_failed: 스크롤 입력을 만들 수 없습니다."));
    const std::string keyboard = "input_failed: 키보드 입력을 만들 수 없습니다.";
    EXPECT_EQ(helper.request(request(3, "key", {{"keys", {"a"}}})), errorResponse(3, keyboard));
    EXPECT_EQ(helper.request(request(4, "type", {{"text", "a"}})), errorResponse(4, keyboard));
    // An empty text needs no event, so it succeeds where "a" fails. In a password field the same
    // request is refused.
    EXPECT_EQ(helper.request(request(5, "type", {{"text", ""}})), okResponse(5));
    for (const char* kind : {"mouse", "scroll", "key"}) {
        EXPECT_TRUE(helper.logEntries(kind).empty()) << kind;
    }
}

// A character that would arrive as another key (Escape for U+001B) or as nothing refuses the
// whole text before its first key, however far into the text it comes; so does a line whose
// text is not UTF-8. Tabs and line breaks are keys of their own and are typed.
TEST(InputProcess, TextThatCannotBeTypedExactlyIsRefusedBeforeAnyKey) {
    HelperProcess helper(desktop());
    const std::string refused = "input_failed: 입력할 수 없는 문자가 있습니다.";
    const std::vector<std::string> texts = {"abc\x1b[2J", std::string(45, 'a') + "\x07", "\x7f",
                                            "pay\xc2\x85"
                                            "100",
                                            "\x01"};
    int id = 1;
    for (const auto& text : texts) {
        EXPECT_EQ(helper.request(request(id, "type", {{"text", text}})), errorResponse(id, refused))
            << ::testing::PrintToString(text);
        ++id;
    }
    helper.write(
        "{\"apps\":[\"com.example.notes\"],\"id\":20,\"op\":\"type\",\"text\":\"pay\xff\xfe"
        "100\"}\n");
    EXPECT_EQ(
        helper.readLine(),
        R"({"error":"invalid_request: 올바른 JSON 요청과 숫자 id가 필요합니다.","id":null,"ok":false})");
    EXPECT_TRUE(helper.logEntries("key").empty());
    EXPECT_EQ(helper.request(request(21, "type", {{"text", "a\tb\r\nc"}})), okResponse(21));
    EXPECT_EQ(helper.logEntries("key").size(), 2u * 3);
}

}  // namespace
}  // namespace ch::testing
