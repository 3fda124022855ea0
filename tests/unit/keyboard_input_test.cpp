// type and key: parameters, the secure-field rule and the events they post.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "input_fixture.h"
#include "platform/text.h"

namespace ch {
namespace {

using namespace std::chrono_literals;
using testing::inputDesktop;
using testing::InputFixture;
using testing::inputRequest;

// The first text is for a "keys" value of the wrong shape: missing, not an array, empty, too long
// or holding something other than strings. The second is for a well-formed list whose names do not
// make a supported combination.
const std::string kBadKeys = "invalid_params: 키 조합이 올바르지 않습니다.";
const std::string kUnsupported = "invalid_params: 지원하지 않는 키 조합입니다.";
const std::string kBadText = "invalid_params: 입력 문자열이 없거나 너무 깁니다.";
const std::string kSecure = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";
const std::string kKeyboardFailed = "input_failed: 키보드 입력을 만들 수 없습니다.";
const std::string kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
const Json kOk = {{"ok", true}};

// Its two units make it the tool for testing limits counted in UTF-16 units against pauses counted
// in characters.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 code units

// The count is of copies, not of bytes or units: ten copies of kEmoji are 40 bytes of UTF-8 but 20
// UTF-16 units.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// With no application in front the target check is bound to fail. A parameter error from this
// scenario therefore proves that the parameters were checked first.
Json noFrontmost() {
    Json s = inputDesktop();
    s["frontmost"] = nullptr;
    return s;
}

Json passwordFocused() {
    Json s = inputDesktop();
    s["apps"][0]["focus"] = "password";
    return s;
}

// The texts of the typed batches; checks that each batch is a press and a release of key
// code 0 carrying the same text, without flags, posted to Notes.
std::vector<std::string> typedBatches(const InputFixture& f) {
    // EXPECT is used throughout because ASSERT cannot be used in a function that returns a value.
    // The loop bound i + 1 keeps an odd number of events from reading past the end.
    std::vector<std::string> out;
    const auto& posted = f.events.posted;
    EXPECT_EQ(posted.size() % 2, 0u);
    for (size_t i = 0; i + 1 < posted.size(); i += 2) {
        const auto& down = posted[i].event;
        const auto& up = posted[i + 1].event;
        EXPECT_EQ(posted[i].pid, 101);
        EXPECT_EQ(posted[i + 1].pid, 101);
        EXPECT_EQ(down.kind, testing::EventKind::key);
        EXPECT_TRUE(down.keyDown);
        EXPECT_FALSE(up.keyDown);
        // Code 0 is also the code of the letter a in the key table, so the code alone does not
        // tell typed text from a key command. The attached text does, and pressedKey() requires it
        // to be empty.
        EXPECT_EQ(down.keyCode, 0);
        EXPECT_EQ(up.keyCode, 0);
        EXPECT_EQ(down.flags, 0u);
        EXPECT_EQ(up.flags, 0u);
        EXPECT_EQ(down.text, up.text);
        // Converting back to UTF-8 lets the tests compare with ordinary string literals. A batch
        // that split a surrogate pair would not compare equal to the expected text.
        out.push_back(platform::utf16ToUtf8(down.text));
    }
    return out;
}

// The pauses come in the order they were requested. The cast drops fractions of a millisecond, so
// tests that need finer bounds read the delays directly.
std::vector<int64_t> pausesMs(const InputFixture& f) {
    std::vector<int64_t> out;
    for (auto d : f.timers.delays) {
        out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    return out;
}

// keyCode, flags of a key command's two events; fails the test unless it is one pair.
std::pair<int, uint64_t> pressedKey(const InputFixture& f) {
    const auto& posted = f.events.posted;
    EXPECT_EQ(posted.size(), 2u);
    // Returning early avoids indexing missing events. No entry in the key table has code -1, so
    // the caller's comparison fails as well.
    if (posted.size() != 2) return {-1, 0};
    const auto& down = posted[0].event;
    const auto& up = posted[1].event;
    EXPECT_TRUE(down.keyDown);
    EXPECT_FALSE(up.keyDown);
    EXPECT_EQ(down.keyCode, up.keyCode);
    EXPECT_EQ(down.flags, up.flags);
    EXPECT_TRUE(down.text.empty() && up.text.empty());
    EXPECT_EQ(posted[0].pid, 101);
    EXPECT_EQ(posted[1].pid, 101);
    return {down.keyCode, down.flags};
}

// The shape is judged before the names. Six entries are a bad shape although the last five would
// be fine names, while five are accepted in the modifier test below. Repeated names are found
// after lower-casing, so "CMD" with "cmd" is refused.
TEST(Key, ValidationMessagesInOrderBeforeTheTarget) {
    struct Case {
        Json keys;  // null: the key is missing
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, kBadKeys},
        {Json::array(), kBadKeys},
        {{"cmd", "shift", "alt", "ctrl", "win", "a"}, kBadKeys},
        {{"cmd", 1}, kBadKeys},
        {{"a", nullptr}, kBadKeys},
        {"a", kBadKeys},
        {{{"a", 1}}, kBadKeys},
        {{"shift"}, kUnsupported},
        {{"cmd", "shift"}, kUnsupported},
        {{"a", "b"}, kUnsupported},
        {{"cmd", "cmd", "a"}, kUnsupported},
        {{"CMD", "cmd", "a"}, kUnsupported},
        {{"Enter", "enter"}, kUnsupported},
        {{"return"}, kUnsupported},
        {{"cmd+shift+a"}, kUnsupported},
        {{""}, kUnsupported},
        {{"esc"}, kUnsupported},
        {{" a"}, kUnsupported},
        {{"command", "a"}, kUnsupported},
        {{"-"}, kUnsupported},
    };
    for (const auto& c : cases) {
        InputFixture f(noFrontmost());
        Json request = inputRequest("key");
        // A null entry in the table means that the request has no "keys" at all. A request that
        // carries an explicit null needs its own check after the loop.
        if (!c.keys.is_null()) request["keys"] = c.keys;
        EXPECT_EQ(f.error(request), c.expected) << c.keys;
        EXPECT_TRUE(f.events.posted.empty());
    }
    // A null value is present but not an array.
    InputFixture f(noFrontmost());
    EXPECT_EQ(f.error(inputRequest("key", {{"keys", nullptr}})), kBadKeys);
}

// The codes are written out here instead of being read from the helper, so a wrong entry in its
// table cannot confirm itself.
TEST(Key, EveryNamedKeyPostsItsCode) {
    const std::pair<const char*, int> names[] = {
        {"a", 0},        {"b", 11},         {"c", 8},        {"d", 2},      {"e", 14},
        {"f", 3},        {"g", 5},          {"h", 4},        {"i", 34},     {"j", 38},
        {"k", 40},       {"l", 37},         {"m", 46},       {"n", 45},     {"o", 31},
        {"p", 35},       {"q", 12},         {"r", 15},       {"s", 1},      {"t", 17},
        {"u", 32},       {"v", 9},          {"w", 13},       {"x", 7},      {"y", 16},
        {"z", 6},        {"0", 29},         {"1", 18},       {"2", 19},     {"3", 20},
        {"4", 21},       {"5", 23},         {"6", 22},       {"7", 26},     {"8", 28},
        {"9", 25},       {"enter", 36},     {"tab", 48},     {"space", 49}, {"backspace", 51},
        {"escape", 53},  {"f1", 122},       {"f2", 120},     {"f3", 99},    {"f4", 118},
        {"f5", 96},      {"f6", 97},        {"f7", 98},      {"f8", 100},   {"f9", 101},
        {"f10", 109},    {"f11", 103},      {"f12", 111},    {"home", 115}, {"end", 119},
        {"pageup", 116}, {"pagedown", 121}, {"delete", 117}, {"left", 123}, {"right", 124},
        {"down", 125},   {"up", 126},
    };
    InputFixture probe;
    // Comparing sizes catches a key added to the helper but not to this list, which the loop alone
    // would miss.
    EXPECT_EQ(probe.helper.keyTable.size(), std::size(names));
    for (const auto& [name, code] : names) {
        std::string upper = name;
        // The cast to unsigned char is required, since std::toupper is undefined for negative
        // values other than EOF.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const std::string& spelled : {std::string(name), upper}) {
            InputFixture f(inputDesktop());
            EXPECT_EQ(f.serve(inputRequest("key", {{"keys", {spelled}}}))["result"], kOk)
                << spelled;
            EXPECT_EQ(pressedKey(f), std::make_pair(code, uint64_t{0})) << spelled;
        }
    }
}

// Modifiers never post events of their own: they are bits combined on the main key's press and
// release. Command with Shift gives 0x100000 | 0x20000 = 0x120000. The order of names does not
// matter, and "win" sets the same bit as "cmd". Giving both of those is allowed because only a
// repeated name is refused, not a repeated bit.
TEST(Key, ModifiersAreFlagsOnTheMainKeysTwoEvents) {
    struct Case {
        Json keys;
        int code;
        uint64_t flags;
    };
    const Case cases[] = {
        {{"CMD", "A"}, 0, 0x100000},
        {{"cmd", "win", "a"}, 0, 0x100000},
        {{"ctrl", "alt", "delete"}, 117, 0xC0000},
        {{"cmd", "shift", "z"}, 6, 0x120000},
        {{"Shift", "Tab"}, 48, 0x20000},
        {{"z", "cmd"}, 6, 0x100000},
        {{"ctrl", "alt", "shift", "cmd", "f12"}, 111, 0x1E0000},
        {{"Escape"}, 53, 0},
        {{"PageDown"}, 121, 0},
        // Full Unicode lower-casing: the Kelvin sign becomes the letter k.
        {{"\xE2\x84\xAA"}, 40, 0},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.serve(inputRequest("key", {{"keys", c.keys}}))["result"], kOk) << c.keys;
        EXPECT_EQ(pressedKey(f), std::make_pair(c.code, c.flags)) << c.keys;
    }
}

// This runs the secure-field rule through the whole command, including names in mixed case. A
// modifier removes the exemption even when the main key is enter or tab.
TEST(Key, OnlyALoneNavigationKeyPassesASecureField) {
    struct Case {
        Json keys;
        std::string expected;  // "" for success
    };
    const Case cases[] = {
        {{"enter"}, ""},
        {{"Tab"}, ""},
        {{"ESCAPE"}, ""},
        {{"shift", "tab"}, kSecure},
        {{"cmd", "enter"}, kSecure},
        {{"a"}, kSecure},
        {{"space"}, kSecure},
    };
    Json secureInput = inputDesktop();
    secureInput["secureInput"] = true;
    // The two scenarios reach the secure state separately, through the focused element and through
    // the system-wide flag, and must give the same answers.
    for (const Json& scenario : {passwordFocused(), secureInput}) {
        for (const auto& c : cases) {
            InputFixture f(scenario);
            EXPECT_EQ(f.error(inputRequest("key", {{"keys", c.keys}})), c.expected) << c.keys;
            // Success means one press and one release. A refusal must leave nothing posted, not
            // even the press.
            EXPECT_EQ(f.events.posted.size(), c.expected.empty() ? 2u : 0u) << c.keys;
        }
    }
    // Without a readable focus even a lone enter is refused.
    Json s = inputDesktop();
    s["apps"][0].erase("focus");
    InputFixture f(s);
    EXPECT_EQ(f.error(inputRequest("key", {{"keys", {"enter"}}})),
              "focus_unavailable: 입력 대상의 보안 상태를 확인할 수 없습니다.");
    EXPECT_TRUE(f.events.posted.empty());
}

// The "failing" number says which event creation fails, counting from 1. A press and its release
// must both be created before either is posted, or a failed release would leave a key held down.
// With 25 letters, creations 1 and 2 make the first batch and 3 and 4 the second, so failing the
// fourth leaves two events posted.
TEST(KeyboardInput, EventsThatCannotBeCreatedFail) {
    struct Case {
        const char* op;
        Json params;
        int failing;
        size_t posted;
    };
    const Case cases[] = {
        {"key", {{"keys", {"a"}}}, 1, 0},
        {"key", {{"keys", {"cmd", "a"}}}, 2, 0},
        {"type", {{"text", "hello"}}, 1, 0},
        {"type", {{"text", "hello"}}, 2, 0},
        // The second batch's release fails: its press is dropped, the first batch stays.
        {"type", {{"text", repeat("a", 25)}}, 4, 2},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        f.events.failCreation = c.failing;
        EXPECT_EQ(f.error(inputRequest(c.op, c.params)), kKeyboardFailed) << c.params;
        EXPECT_EQ(f.events.posted.size(), c.posted) << c.params;
    }
    // Here the scenario itself makes event creation fail, so both requests on the same fixture
    // must fail, not just one chosen event.
    Json s = inputDesktop();
    s["failEventCreation"] = true;
    InputFixture f(s);
    EXPECT_EQ(f.error(inputRequest("key", {{"keys", {"a"}}})), kKeyboardFailed);
    EXPECT_EQ(f.error(inputRequest("type", {{"text", "a"}})), kKeyboardFailed);
    EXPECT_TRUE(f.events.posted.empty());
}

// The limit is 10000 UTF-16 units, not bytes or characters. 4999 emoji are 9998 units, and "abc"
// brings them to 10001, one too many, although the text has only 5002 characters.
TEST(Type, TextErrorsComeBeforeTheTarget) {
    const Json bad[] = {nullptr,
                        5,
                        true,
                        Json::array({"a"}),
                        Json::object(),
                        repeat("a", 10001),
                        repeat(kEmoji, 4999) + "abc",
                        repeat(kEmoji, 5001)};
    for (const auto& text : bad) {
        InputFixture f(noFrontmost());
        Json request = inputRequest("type", {{"text", text}});
        // The printed text is cut to 40 bytes, so a failure does not fill the log with thousands
        // of characters.
        EXPECT_EQ(f.error(request), kBadText) << text.dump().substr(0, 40);
        EXPECT_TRUE(f.events.posted.empty());
    }
    InputFixture f(noFrontmost());
    EXPECT_EQ(f.error(inputRequest("type")), kBadText);
}

// Both texts are exactly 10000 units and make 500 batches of 20. The pause follows characters
// instead: 10000 letters at 12 ms give 120000 ms, while 5000 emoji give 60000 ms. The delays are
// recorded, not waited for, or this test would take minutes.
TEST(Type, LongestTextsAreAccepted) {
    struct Case {
        std::string text;
        size_t batches;
        std::chrono::milliseconds paused;
    };
    const Case cases[] = {
        {repeat("a", 10000), 500, 120000ms},
        {repeat(kEmoji, 5000), 500, 60000ms},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.serve(inputRequest("type", {{"text", c.text}}))["result"], kOk);
        EXPECT_EQ(typedBatches(f).size(), c.batches);
        std::chrono::nanoseconds total{0};
        for (auto d : f.timers.delays) total += d;
        EXPECT_EQ(total, c.paused);
    }
}

// A batch holds up to 20 UTF-16 units and ends one unit early when a pair would straddle the
// limit. With 19 letters before an emoji, the first batch is 19 units and pauses 19 * 12 = 228 ms,
// and the emoji with "bc" is three characters and pauses 36 ms. The last batch is followed by a
// pause too.
TEST(Type, BatchesKeepSurrogatePairsAndPauseTwelveMsPerCharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> batches;
        std::vector<int64_t> pauses;
    };
    const std::string a20 = repeat("a", 20);
    const Case cases[] = {
        {"45 ASCII characters", repeat("a", 40) + "bcdef", {a20, a20, "bcdef"}, {240, 240, 60}},
        {"exactly twenty", a20, {a20}, {240}},
        {"pair at units 19 and 20",
         repeat("a", 19) + kEmoji + "bc",
         {repeat("a", 19), kEmoji + "bc"},
         {228, 36}},
        {"pair ending a batch exactly",
         repeat(kEmoji, 15),
         {repeat(kEmoji, 10), repeat(kEmoji, 5)},
         {120, 60}},
        // Appended rather than "a" + ...: GCC 12 at -O3 reports a false -Wstringop-overflow
        // for a literal put in front of a temporary string.
        {"pairs shifted by one",
         std::string("a").append(repeat(kEmoji, 20)),
         {std::string("a").append(repeat(kEmoji, 9)), repeat(kEmoji, 10), kEmoji},
         {120, 120, 12}},
        {"Korean text in the basic plane", repeat("한", 21), {repeat("한", 20), "한"}, {240, 12}},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.serve(inputRequest("type", {{"text", c.text}}))["result"], kOk) << c.what;
        EXPECT_EQ(typedBatches(f), c.batches) << c.what;
        EXPECT_EQ(pausesMs(f), c.pauses) << c.what;
    }
}

// Empty text is a valid parameter, so it must not be rejected like a missing one. It still has to
// pass the target check, which means it fails in a password field even though nothing would be
// typed.
TEST(Type, EmptyTextChecksTheTargetAndPostsNothing) {
    struct Case {
        const char* what;
        Json scenario;
        std::string expected;
    };
    Json mail = inputDesktop();
    mail["frontmost"] = 202;
    const Case cases[] = {
        {"plain field", inputDesktop(), ""},
        {"password field", passwordFocused(), kSecure},
        {"not allowed", mail, "not_allowed: 허용되지 않은 앱입니다: Mail"},
    };
    for (const auto& c : cases) {
        InputFixture f(c.scenario);
        EXPECT_EQ(f.error(inputRequest("type", {{"text", ""}})), c.expected) << c.what;
        EXPECT_TRUE(f.events.posted.empty());
        EXPECT_TRUE(f.timers.delays.empty());
    }
    // The same field refuses real text with the same error, so the result for empty text is not a
    // special case.
    InputFixture f(passwordFocused());
    EXPECT_EQ(f.error(inputRequest("type", {{"text", "hunter2"}})), kSecure);
    EXPECT_TRUE(f.events.posted.empty());
}

// Passing the check once is not enough, since the desktop may change during a pause. Each change
// lands in the first pause, so the check before the second batch must see it and report its own
// reason.
TEST(Type, TargetIsCheckedAgainBeforeEveryBatch) {
    struct Case {
        const char* what;
        Json change;
        std::string expected;
    };
    const Case cases[] = {
        {"Mail comes to the front",
         {{"frontmost", 202}},
         "not_allowed: 허용되지 않은 앱입니다: Mail"},
        {"no application in front",
         {{"frontmost", nullptr}},
         "not_allowed: 허용되지 않은 앱입니다: 알 수 없음"},
        {"Notes ends", {{"terminated", {101}}}, "not_allowed: 허용되지 않은 앱입니다: Notes"},
        {"the field becomes a password field",
         {{"elements", {{"field", {{"AXSubrole", "AXSecureTextField"}}}}}},
         kSecure},
        {"secure input switched on", {{"secureInput", true}}, kSecure},
        {"Accessibility revoked",
         {{"permissions", {{"accessibility", false}}}},
         "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요."},
    };
    for (const auto& c : cases) {
        Json s = inputDesktop();
        s["changes"] = {c.change};
        InputFixture f(s);
        // The change is applied when the pause is requested, which is after the first batch has
        // been posted and before the next check.
        f.timers.onTimer = [&f] { f.desktop.applyNextChange(); };
        EXPECT_EQ(f.error(inputRequest("type", {{"text", repeat("a", 45)}})), c.expected) << c.what;
        // 45 letters would make three batches. Exactly one shows that the text already sent stays
        // and that the rest is dropped.
        EXPECT_EQ(typedBatches(f), std::vector<std::string>{repeat("a", 20)}) << c.what;
    }
}

// Stop arrives in the second pause, so two of the three batches are out. The client must receive
// the stop event before the failed reply, so that it knows why the request ended.
TEST(Type, StopDuringAPauseEndsTheTypingWithTheEventFirst) {
    InputFixture f(inputDesktop());
    f.timers.onTimer = [&f] {
        if (f.timers.delays.size() == 2) f.desktop.pressStop();
    };
    // Counting from here leaves out any lines the fixture wrote earlier. Exactly two more are
    // expected, the event and the reply to the request.
    size_t before = f.lines.size();
    EXPECT_EQ(f.error(inputRequest("type", {{"text", repeat("a", 45)}})), kStopped);
    EXPECT_EQ(typedBatches(f), (std::vector<std::string>{repeat("a", 20), repeat("a", 20)}));
    ASSERT_EQ(f.lines.size(), before + 2);
    EXPECT_EQ(f.lines[before], "{\"event\":\"stop\"}\n");
    // A later action is refused at the dispatcher.
    EXPECT_EQ(f.error(inputRequest("key", {{"keys", {"a"}}})), kStopped);
}

TEST(Type, PausesSuspendTheRequestOnTheRealLoop) {
    // The pauses are real here: the loop must serve the Stop while `type` waits.
    InputFixture f(inputDesktop());
    // This replaces the recording timers with the fixture's real loop, so f.timers sees no delays
    // in this test.
    f.helper.desktop.loop = &f.loop;
    // The first batch of 20 pauses for 240 ms, so a Stop after 100 ms falls inside that pause.
    f.loop.addTimer(100ms, [&f] { f.desktop.pressStop(); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(f.error(inputRequest("type", {{"text", repeat("a", 45)}})), kStopped);
    // The lower bound shows that Stop does not cut the pause short: the request resumes when the
    // 240 ms are over and then finds that it was stopped.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 240ms);
    EXPECT_EQ(typedBatches(f), std::vector<std::string>{repeat("a", 20)});
    EXPECT_EQ(f.lines.front(), "{\"event\":\"stop\"}\n");
}

// Tab and line breaks can move the focus, so they close their batch, and a settle lets the
// application handle them before the next check. CR LF counts as one break. In the last case the
// split after twenty units adds no settle, while the tab does. A key at the very end still gets
// its settle.
TEST(Type, KeysThatMayMoveTheFocusEndTheirBatchAndTheFocusIsCheckedAgain) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> batches;
        int settles;
    };
    const Case cases[] = {
        {"tab", "user\tHUNTER2", {"user\t", "HUNTER2"}, 1},
        {"line feed", "a\nb", {"a\n", "b"}, 1},
        {"carriage return keeps its line feed", "a\r\nb", {"a\r\n", "b"}, 1},
        {"lone carriage return", "a\rb", {"a\r", "b"}, 1},
        {"keys in a row", "\t\t", {"\t", "\t"}, 2},
        {"at the end", "ab\n", {"ab\n"}, 1},
        {"beyond twenty units", repeat("a", 25) + "\tb", {repeat("a", 20), "aaaaa\t", "b"}, 1},
    };
    for (const auto& c : cases) {
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.serve(inputRequest("type", {{"text", c.text}}))["result"], kOk) << c.what;
        EXPECT_EQ(typedBatches(f), c.batches) << c.what;
        EXPECT_EQ(std::count(f.events.calls.begin(), f.events.calls.end(), "settle"), c.settles)
            << c.what;
        // Each sending session must be closed after the last key.
        EXPECT_EQ(f.events.calls.back(), "end") << c.what;
    }
}

TEST(Type, ATabIntoAPasswordFieldStopsTheTextBeforeIt) {
    // The Tab takes the focus to a password field once the application has handled it.
    Json s = inputDesktop();
    s["changes"] = {{{"elements", {{"field", {{"AXSubrole", "AXSecureTextField"}}}}}}};
    InputFixture f(s);
    // The change is tied to the settle and not to the pause. The test therefore fails if the focus
    // is checked before the application has had time to handle the Tab.
    f.events.onSettle = [&f] { f.desktop.applyNextChange(); };
    EXPECT_EQ(f.error(inputRequest("type", {{"text", "user\tHUNTER2"}})), kSecure);
    EXPECT_EQ(typedBatches(f), std::vector<std::string>{"user\t"});
    // A refusal in the middle of the text must still end the session that was begun.
    EXPECT_EQ(f.events.calls, (std::vector<std::string>{"begin", "settle", "end"}));
}

// Where keys go one by one, an application may move its focus to a password field, or make
// its field secret, on any character: each character goes after a settle and a check, and the
// first one that would reach the secret field is not sent.
TEST(Type, OneByOneEveryCharacterWaitsForTheOneBeforeAndIsChecked) {
    Json s = inputDesktop();
    // Each settle applies one entry. The first three change nothing and the fourth makes the field
    // secret, so "1" to "4" are sent and the fifth character is refused by the check that follows
    // that settle.
    s["changes"] = {Json::object(),
                    Json::object(),
                    Json::object(),
                    {{"elements", {{"field", {{"AXSubrole", "AXSecureTextField"}}}}}}};
    InputFixture f(s);
    f.events.oneByOne = true;
    f.events.onSettle = [&f] { f.desktop.applyNextChange(); };
    EXPECT_EQ(f.error(inputRequest("type", {{"text", "1234secretish"}})), kSecure);
    EXPECT_EQ(typedBatches(f), (std::vector<std::string>{"1", "2", "3", "4"}));
    const std::vector<std::string> expected = {"begin",  "settle", "settle",
                                               "settle", "settle", "end"};
    EXPECT_EQ(f.events.calls, expected);
    // A pause after each character sent, no longer than 12 ms (the checks fall within it);
    // none after the one that failed its check.
    ASSERT_EQ(f.timers.delays.size(), 3u);
    for (auto d : f.timers.delays) EXPECT_LE(d, std::chrono::nanoseconds(12ms));
}

// One by one, a character is a whole code point and a CR LF pair one line break.
TEST(Type, OneByOneKeepsSurrogatePairsAndLineBreaksWhole) {
    InputFixture f(inputDesktop());
    // With the usual batches this text would go out in two parts, split after the line break. Here
    // it takes four sends, because neither the two units of the emoji nor the CR LF may be
    // separated.
    f.events.oneByOne = true;
    EXPECT_EQ(
        f.serve(inputRequest("type", {{"text", "a" + std::string(kEmoji) + "\r\nb"}}))["result"],
        kOk);
    EXPECT_EQ(typedBatches(f), (std::vector<std::string>{"a", kEmoji, "\r\n", "b"}));
}

// What the backend says of a key it was to send decides the answer: the keys would have gone
// elsewhere (the target's text, here of the application now in front) or could not be sent
// (the input-failed text). Nothing is recorded as typed.
TEST(KeyboardInput, AKeyNotSentFailsTheRequest) {
    using Delivery = platform::Delivery;
    // The cases cover the two ways a backend can report an unsent key, across the key, type and
    // hold commands.
    struct Case {
        const char* what;
        Json request;
        Delivery delivery;
        bool mailInFront;
        std::string error;
    };
    const std::string failed = "input_failed: 키보드 입력을 만들 수 없습니다.";
    const Case cases[] = {
        {"key, not sent", inputRequest("key", {{"keys", {"a"}}}), Delivery::failed, false, failed},
        {"type, not sent", inputRequest("type", {{"text", "ab"}}), Delivery::failed, false, failed},
        {"hold, not sent", inputRequest("hold", {{"keys", {"a"}}, {"ms", 100}}), Delivery::failed,
         false, failed},
        {"key, elsewhere and Mail in front", inputRequest("key", {{"keys", {"a"}}}),
         Delivery::elsewhere, true, "not_allowed: 허용되지 않은 앱입니다: Mail"},
        {"type, elsewhere and Notes still in front", inputRequest("type", {{"text", "ab"}}),
         Delivery::elsewhere, false, "not_allowed: 허용되지 않은 앱입니다: 알 수 없음"},
    };
    for (const auto& c : cases) {
        Json s = inputDesktop();
        if (c.mailInFront) s["changes"] = {{{"frontmost", 202}}};
        InputFixture f(s);
        f.events.keyDelivery = c.delivery;
        // The hook runs while the key is being posted, so the target check before it has already
        // passed with Notes in front. For "elsewhere" the error must therefore be worked out
        // afresh: it names Mail when Mail is now in front, and uses the placeholder when Notes
        // still is.
        f.events.onPost = [&f, &c](int, const testing::LoggedEvent&) {
            if (c.mailInFront) f.desktop.applyNextChange();
        };
        EXPECT_EQ(f.error(c.request), c.error) << c.what;
        EXPECT_TRUE(f.events.posted.empty()) << c.what;
    }
}

// A character the backend cannot type as itself, or a control character, refuses the whole
// text before any key.
TEST(Type, TextThatCannotBeTypedExactlyIsRefusedBeforeAnyKey) {
    const std::string refused = "input_failed: 입력할 수 없는 문자가 있습니다.";
    // The second text has its bad character after 30 letters, beyond the first batch of 20.
    // Checking batch by batch would already have typed those 20, so the whole text has to be
    // examined first.
    for (const std::string& text :
         std::vector<std::string>{"abc\x1b", std::string(30, 'a') + "\xe2\x80\xb0", "\x7f"}) {
        InputFixture f(inputDesktop());
        f.events.untypable = u'\u2030';
        EXPECT_EQ(f.error(inputRequest("type", {{"text", text}})), refused)
            << ::testing::PrintToString(text);
        EXPECT_TRUE(f.events.posted.empty());
        EXPECT_TRUE(f.timers.delays.empty());
    }
}

// The backend can prepare keys for 7 characters at a time here. Thirty characters go as 7, 7, 7, 7
// and 2, which takes four rounds of settle and prepare after the session begins. The settle must
// come first, because preparing new keys earlier could change ones the application has not yet
// read.
TEST(Type, UsedUpKeysArePreparedAgainOnlyAfterASettle) {
    InputFixture f(inputDesktop());
    f.events.roomPerSettle = 7;
    const std::string text = repeat("가", 30);
    EXPECT_EQ(f.serve(inputRequest("type", {{"text", text}}))["result"], kOk);
    std::string all;
    for (const auto& batch : typedBatches(f)) all += batch;
    EXPECT_EQ(all, text);
    EXPECT_EQ(typedBatches(f).front(), repeat("가", 7));
    const std::vector<std::string> expected = {"begin",  "settle",  "prepare", "settle",  "prepare",
                                               "settle", "prepare", "settle",  "prepare", "end"};
    EXPECT_EQ(f.events.calls, expected);
}

TEST(Type, KeysThatCannotBePreparedFailTheRequest) {
    InputFixture f(inputDesktop());
    // With no room even after a settle the text can never advance. The request must give up with
    // an error instead of settling and preparing forever.
    f.events.roomPerSettle = 0;
    EXPECT_EQ(f.error(inputRequest("type", {{"text", "가나"}})), kKeyboardFailed);
    EXPECT_TRUE(f.events.posted.empty());
    EXPECT_EQ(f.events.calls.back(), "end");
}

TEST(Type, WaitsWhileAnotherProgramTypesAndServesStopMeanwhile) {
    {
        InputFixture f(inputDesktop());
        // The session is refused three times and granted on the fourth try, hence the four "begin"
        // calls below.
        f.events.busyTurns = 3;
        EXPECT_EQ(f.serve(inputRequest("type", {{"text", "ab"}}))["result"], kOk);
        EXPECT_EQ(typedBatches(f), std::vector<std::string>{"ab"});
        EXPECT_EQ(std::count(f.events.calls.begin(), f.events.calls.end(), "begin"), 4);
        EXPECT_EQ(f.events.calls.back(), "end");
    }
    {
        InputFixture f(inputDesktop());
        // This is far more turns than the test uses, so only the Stop in the fifth wait can end
        // the request. It shows that waiting for another program gives control back to the loop.
        f.events.busyTurns = 1000;
        f.timers.onTimer = [&f] {
            if (f.timers.delays.size() == 5) f.desktop.pressStop();
        };
        EXPECT_EQ(f.error(inputRequest("type", {{"text", "ab"}})), kStopped);
        EXPECT_TRUE(f.events.posted.empty());
        // A session that never began has nothing to end.
        EXPECT_EQ(std::count(f.events.calls.begin(), f.events.calls.end(), "end"), 0);
    }
}

// The backend's reserved set is matched on the key code together with the exact modifier bits, and
// both key and hold must respect it.
TEST(Key, CombinationsTheDesktopKeepsForItselfAreRefusedAfterTheTarget) {
    const std::string kReserved = "not_allowed: 시스템 단축키는 입력할 수 없습니다.";
    InputFixture f(inputDesktop());
    // 124 is the code of "right" in the key table above, and the two bits together are the flags
    // of ctrl with alt.
    auto [right, rightFlags] = std::pair<uint16_t, uint64_t>{124, 0x40000 | 0x80000};
    f.events.reserved.insert({right, rightFlags});
    EXPECT_EQ(f.error(inputRequest("key", {{"keys", {"ctrl", "alt", "right"}}})), kReserved);
    EXPECT_EQ(f.error(inputRequest("hold", {{"keys", {"ctrl", "alt", "right"}}, {"ms", 5}})),
              kReserved);
    EXPECT_TRUE(f.events.posted.empty());
    // The same key with other modifiers is the application's.
    EXPECT_EQ(f.serve(inputRequest("key", {{"keys", {"ctrl", "right"}}}))["result"], kOk);
    // The target comes first: a password field answers with its own text.
    InputFixture secure(passwordFocused());
    secure.events.reserved.insert({right, rightFlags});
    EXPECT_EQ(secure.error(inputRequest("key", {{"keys", {"ctrl", "alt", "right"}}})), kSecure);
}

// The panel's Stop shortcut is the user's alone, with whatever other modifiers, on every
// desktop and whether or not any client holds it; without Command or Shift it is a plain key.
TEST(Key, TheStopShortcutIsNeverSentWithAnyModifiers) {
    const std::string kReserved = "not_allowed: 시스템 단축키는 입력할 수 없습니다.";
    // "win" counts as Command, extra modifiers do not help, and the case of the main key does not
    // matter. An exact comparison of flags would let the longer combinations through.
    const std::vector<std::vector<std::string>> refused = {
        {"cmd", "shift", "escape"},
        {"shift", "win", "escape"},
        {"alt", "cmd", "shift", "escape"},
        {"ctrl", "cmd", "shift", "escape"},
        {"ctrl", "alt", "shift", "cmd", "ESCAPE"}};
    for (const auto& keys : refused) {
        SCOPED_TRACE(::testing::PrintToString(keys));
        // Nothing is added to events.reserved here, so this refusal must not depend on the backend
        // reporting the shortcut as taken.
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.error(inputRequest("key", {{"keys", keys}})), kReserved);
        EXPECT_EQ(f.error(inputRequest("hold", {{"keys", keys}, {"ms", 5}})), kReserved);
        EXPECT_TRUE(f.events.posted.empty());
    }
    // Each of these lacks one part of the shortcut: Shift, Command or Escape itself. They must go
    // through, or the rule would block ordinary application keys.
    for (const auto& keys : std::vector<std::vector<std::string>>{
             {"cmd", "escape"}, {"shift", "escape"}, {"cmd", "shift", "f1"}}) {
        SCOPED_TRACE(::testing::PrintToString(keys));
        InputFixture f(inputDesktop());
        EXPECT_EQ(f.serve(inputRequest("key", {{"keys", keys}}))["result"], kOk);
    }
}

}  // namespace
}  // namespace ch
