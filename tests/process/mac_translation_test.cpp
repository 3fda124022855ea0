// What the macOS backend would post and how the helper copes with a Mac's slow services, shown
// by the simulated helper with the scenario keys that model them (keyboardLayout,
// capture.answers, changes' panelMove), read back from its effect log.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "helper_process.h"

namespace ch::testing {
namespace {

// Starts the simulated helper on a JSON scenario, sends it key, type, hold, click and screenshot
// requests, and checks the answers and the lines of the effect log. notesDesktop() is the base
// scenario; a test adds its own keys before it starts the process, because the process is given
// the scenario when it is created. keys() and loggedKeys() turn log entries into values that
// compare exactly. Where a scenario lists changes, SIGUSR2 applies one, and the test then waits
// for an answer or a log line that shows it took effect.
constexpr const char* kNotes = "com.example.notes";
// Each modifier has a bit of its own, so held modifiers combine by OR: Control and Shift together
// are 0x60000.
constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
// Key codes of the modifier keys themselves. With a keyboardLayout they are logged as events of
// their own, besides the flags they set on other keys.
constexpr int kCommandKey = 55;
constexpr int kShiftKey = 56;
constexpr int kControlKey = 59;

// Notes fills the only display and has a plain text field focused.
Json notesDesktop() {
    // The parts refer to each other: pid 101 ties the frontmost application to its window, and the
    // focus "f1" must be a key of elements. A test that changes the focused field changes that
    // element.
    return {{"permissions", {{"accessibility", true}, {"screen", true}}},
            {"frontmost", 101},
            {"apps", {{{"pid", 101}, {"bundleId", kNotes}, {"name", "Notes"}, {"focus", "f1"}}}},
            {"elements", {{"f1", {{"AXRole", "AXTextField"}}}}},
            {"windows", {{{"pid", 101}, {"frame", {0, 0, 1920, 1080}}}}},
            {"displays", {{{"frame", {0, 0, 1920, 1080}}, {"visibleFrame", {0, 25, 1920, 1055}}}}}};
}

// The params are a copy, and id, op and apps are written last, so they replace such members in
// what the caller passed.
Json request(int id, const std::string& op, Json params = Json::object()) {
    params["id"] = id;
    params["op"] = op;
    params["apps"] = {kNotes};
    return params;
}

// The key lines of the log as (down, keyCode, flags, text).
struct Key {
    bool down;
    int keyCode;
    uint64_t flags;
    std::string text;
    // Compares all four members, so an expected list also fails on a wrong flag or text, and the
    // vector comparison fails on a missing, extra or misplaced event.
    bool operator==(const Key&) const = default;
};
// Lets a failed comparison print readable events. The flags come out in decimal: Command alone
// shows as 1048576.
std::ostream& operator<<(std::ostream& out, const Key& k) {
    return out << (k.down ? "down " : "up ") << k.keyCode << " flags " << k.flags << " \"" << k.text
               << '"';
}

std::vector<Key> keys(const HelperProcess& helper) {
    std::vector<Key> out;
    for (const auto& e : helper.logEntries("key")) {
        out.push_back({e["down"].get<bool>(), e["keyCode"].get<int>(), e["flags"].get<uint64_t>(),
                       e["text"].get<std::string>()});
    }
    return out;
}

// The key code must follow the character the layout gives, not the key's place on an ANSI
// keyboard. On "French", cmd and "a" must press 12, while the same request on "ABC" presses 0.
TEST(MacTranslation, CombinationsGoByTheLayoutsCharacterWithTheirModifierKeys) {
    struct Case {
        const char* layout;
        Json keys;
        int keyCode;  // of the main key on that layout
    };
    // Two plain strings in braces become a JSON array here; an object would need every element to
    // be a pair that starts with a string.
    const Case cases[] = {
        {"ABC", {"cmd", "a"}, 0},
        // AZERTY: "a" sits where Q is on ANSI; ⌘Q would quit.
        {"French", {"cmd", "a"}, 12},
        {"French", {"cmd", "q"}, 0},
        {"French", {"cmd", "m"}, 41},
        // The digits need Shift on AZERTY: they keep the number row.
        {"French", {"cmd", "1"}, 18},
        // QWERTZ: ⌘Z and ⌘Y must not swap.
        {"German", {"cmd", "z"}, 16},
        {"German", {"cmd", "y"}, 6},
        {"German", {"cmd", "x"}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.keys.dump());
        Json s = notesDesktop();
        s["keyboardLayout"] = c.layout;
        // A new process for each case starts with an empty log, so the four expected events are
        // the whole log of key lines.
        HelperProcess helper(s);
        EXPECT_TRUE(helper.request(request(1, "key", {{"keys", c.keys}})).value("ok", false));
        // The Command press already carries its own flag and its release no longer does, so the
        // flags go 0x100000 three times and then 0. A combination carries no text.
        const std::vector<Key> expected = {{true, kCommandKey, kCommand, ""},
                                           {true, c.keyCode, kCommand, ""},
                                           {false, c.keyCode, kCommand, ""},
                                           {false, kCommandKey, 0, ""}};
        EXPECT_EQ(keys(helper), expected);
    }
}

// The request names shift before ctrl, yet Control is expected to go down first: the order of the
// presses is fixed and does not follow the request. Each release shows only the modifiers still
// down after it.
TEST(MacTranslation, ModifierKeysGoDownInOrderAndUpInReverseWithTheFlagsHeldThen) {
    Json s = notesDesktop();
    s["keyboardLayout"] = "ABC";
    HelperProcess helper(s);
    EXPECT_TRUE(helper.request(request(1, "key", {{"keys", {"shift", "ctrl", "cmd", "s"}}}))
                    .value("ok", false));
    const uint64_t all = kCommand | kShift | kControl;
    const std::vector<Key> expected = {
        {true, kControlKey, kControl, ""},
        {true, kShiftKey, kControl | kShift, ""},
        {true, kCommandKey, all, ""},
        {true, 1, all, ""},
        {false, 1, all, ""},
        {false, kCommandKey, kControl | kShift, ""},
        {false, kShiftKey, kControl, ""},
        {false, kControlKey, 0, ""},
    };
    EXPECT_EQ(keys(helper), expected);
}

TEST(MacTranslation, TypedTabsAndLineBreaksAreTheirKeysWithoutText) {
    Json s = notesDesktop();
    s["keyboardLayout"] = "ABC";
    HelperProcess helper(s);
    EXPECT_TRUE(helper.request(request(1, "type", {{"text", "a\tb\n"}})).value("ok", false));
    // A letter travels as text, so "a" and "b" both have key code 0. Tab and line feed are told
    // apart by their codes, 48 and 36, and must have no text, or the character could be entered
    // twice.
    const std::vector<Key> expected = {
        {true, 0, 0, "a"}, {false, 0, 0, "a"}, {true, 48, 0, ""}, {false, 48, 0, ""},
        {true, 0, 0, "b"}, {false, 0, 0, "b"}, {true, 36, 0, ""}, {false, 36, 0, ""},
    };
    EXPECT_EQ(keys(helper), expected);
}

TEST(MacTranslation, WithoutALayoutTheEventsAreLoggedAsTheCoreMadeThem) {
    HelperProcess helper(notesDesktop());
    EXPECT_TRUE(helper.request(request(1, "key", {{"keys", {"cmd", "a"}}})).value("ok", false));
    EXPECT_TRUE(helper.request(request(2, "type", {{"text", "a\tb\n"}})).value("ok", false));
    // One helper serves both requests, so the log adds up: two events for the combination and four
    // for the text. Without a layout Command is only a flag, with no press of its own, and the
    // text goes out in the pieces "a\t" and "b\n".
    const std::vector<Key> expected = {
        {true, 0, kCommand, ""}, {false, 0, kCommand, ""}, {true, 0, 0, "a\t"},
        {false, 0, 0, "a\t"},    {true, 0, 0, "b\n"},      {false, 0, 0, "b\n"},
    };
    EXPECT_EQ(keys(helper), expected);
}

// The key lines of the log with their place among all lines, and whether each is a repeat.
struct LoggedKey {
    // Index among all log lines, not only key lines, so it can be compared with the index of a
    // change line.
    std::size_t line;
    Key key;
    bool repeat;
};
std::vector<LoggedKey> loggedKeys(const HelperProcess& helper) {
    std::vector<LoggedKey> out;
    const auto all = helper.logEntries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Json& e = all[i];
        if (e["kind"] != "key") continue;
        // A key line without "autorepeat" counts as an ordinary press or release.
        out.push_back({i,
                       {e["down"].get<bool>(), e["keyCode"].get<int>(), e["flags"].get<uint64_t>(),
                        e["text"].get<std::string>()},
                       e.value("autorepeat", false)});
    }
    return out;
}

TEST(MacTranslation, AHeldKeyRepeatsAsRepeatsOfItsPressOnly) {
    Json s = notesDesktop();
    s["keyboardLayout"] = "French";
    HelperProcess helper(s);
    EXPECT_TRUE(helper.request(request(1, "hold", {{"keys", {"cmd", "a"}}, {"ms", 900}}))
                    .value("ok", false));
    const auto logged = loggedKeys(helper);
    // The least a repeating hold can log: two presses, one repeat, two releases. It also guards
    // the fixed indexes below. How many repeats fit into 900 ms is left open, because it depends
    // on timing.
    ASSERT_GE(logged.size(), 5u);
    EXPECT_EQ(logged.front().key, (Key{true, kCommandKey, kCommand, ""}));
    EXPECT_FALSE(logged.front().repeat);
    EXPECT_EQ(logged[1].key, (Key{true, 12, kCommand, ""}));
    EXPECT_FALSE(logged[1].repeat);
    // Then only repeats of the a key's press, with the command flag still held.
    std::size_t repeats = 0;
    // Leaves out the two presses at the front and the two releases at the end. With 8 entries it
    // checks 2 to 5. Adding to i instead of subtracting from the unsigned size avoids wrapping
    // around.
    for (std::size_t i = 2; i + 2 < logged.size(); ++i) {
        EXPECT_EQ(logged[i].key, (Key{true, 12, kCommand, ""})) << i;
        EXPECT_TRUE(logged[i].repeat) << i;
        ++repeats;
    }
    EXPECT_GE(repeats, 1u);
    EXPECT_EQ(logged[logged.size() - 2].key, (Key{false, 12, kCommand, ""}));
    EXPECT_EQ(logged.back().key, (Key{false, kCommandKey, 0, ""}));
}

TEST(MacTranslation, RepeatsStopAtOnceWhenTheTargetChanges) {
    struct Case {
        const char* name;
        Json change;
        std::string errorPrefix;
    };
    const Case cases[] = {
        {"another application in front", {{"frontmost", 202}}, "not_allowed: "},
        {"the focus turned into a password field",
         {{"elements", {{"f1", {{"AXSubrole", "AXSecureTextField"}}}}}},
         "secure_field: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json s = notesDesktop();
        s["keyboardLayout"] = "ABC";
        // The application must exist in the scenario before a change can bring its pid to the
        // front.
        s["apps"].push_back({{"pid", 202}, {"bundleId", "com.example.mail"}, {"name", "Mail"}});
        s["changes"] = {c.change};
        HelperProcess helper(s);
        // Sent without waiting for the answer, which comes only when the hold ends; the target has
        // to change while the key is down.
        helper.send(request(1, "hold", {{"keys", {"a"}}, {"ms", 10000}}));
        // Once the key repeats, the target changes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto repeating = [&] {
            for (const auto& k : loggedKeys(helper)) {
                if (k.repeat) return true;
            }
            return false;
        };
        while (!repeating() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(repeating());
        helper.signal(SIGUSR2);
        // Waits longer than the 10 s hold. A hold that ignored the change would end in an answer
        // without an error, and the prefix check below would report it.
        const auto answer = helper.readLine(std::chrono::seconds(15));
        ASSERT_TRUE(answer);
        const Json r = Json::parse(*answer);
        EXPECT_EQ(r.value("error", "").rfind(c.errorPrefix, 0), 0u) << *answer;

        // After the change not one more press; the key went up.
        const auto changes = helper.logEntries("change");
        ASSERT_EQ(changes.size(), 1u);
        const auto all = helper.logEntries();
        std::size_t changeLine = 0;
        while (changeLine < all.size() && all[changeLine]["kind"] != "change") ++changeLine;
        const auto logged = loggedKeys(helper);
        for (const auto& k : logged) {
            // Releases are allowed after the change, since the held key still has to come up; only
            // a further press is an error.
            if (k.line > changeLine) {
                EXPECT_FALSE(k.key.down) << k.key;
            }
        }
        EXPECT_EQ(logged.back().key, (Key{false, 0, 0, ""}));
    }
}

// Waits (generously) until the log shows that many applied changes.
void awaitChange(const HelperProcess& helper, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (helper.logEntries("change").size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The signal is handled on the helper's own time, so a test may rely on the change only after
    // this. A fatal failure here leaves this function, not the calling test.
    ASSERT_EQ(helper.logEntries("change").size(), count);
}

TEST(MacTranslation, PointsAreRefusedWhereThePanelIsNowNotWhereItWasPut) {
    Json s = notesDesktop();
    s["changes"] = {{{"panelMove", {500, 500}}}};
    HelperProcess helper(s);
    ASSERT_TRUE(helper.request({{"id", 1}, {"op", "indicator"}, {"on", true}}).value("ok", false));
    const auto panel = helper.logEntries("panel");
    ASSERT_EQ(panel.size(), 1u);
    // Ten points in from the panel's logged corner, to land inside the panel. After the move to
    // (500, 500) the same offset gives the point (510, 510) used below.
    const double oldX = panel[0]["x"].get<double>() + 10;
    const double oldY = panel[0]["y"].get<double>() + 10;
    const std::string refused = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";

    EXPECT_EQ(helper.request(request(2, "click", {{"x", oldX}, {"y", oldY}})).value("error", ""),
              refused);
    helper.signal(SIGUSR2);
    awaitChange(helper, 1);
    EXPECT_TRUE(helper.request(request(3, "click", {{"x", oldX}, {"y", oldY}})).value("ok", false));
    EXPECT_EQ(helper.request(request(4, "click", {{"x", 510}, {"y", 510}})).value("error", ""),
              refused);
    // Only the accepted click reached Notes, at the old place.
    const auto mouse = helper.logEntries("mouse");
    // One press and one release, both from request 3. The two refused clicks must have logged
    // nothing.
    ASSERT_EQ(mouse.size(), 2u);
    for (const auto& e : mouse) {
        EXPECT_EQ(e["x"], oldX);
        EXPECT_EQ(e["y"], oldY);
    }
}

TEST(MacTranslation, ACaptureServiceThatNeverAnswersFailsTheScreenshotAndTheNextRequestIsServed) {
    Json s = notesDesktop();
    s["capture"] = {{"answers", false}};
    HelperProcess helper(s);
    // Sent and read separately to give the helper up to 15 s to abandon the capture by itself. The
    // next request then shows that it did not stay blocked.
    helper.send(request(1, "screenshot"));
    EXPECT_EQ(helper.readLine(std::chrono::seconds(15)),
              R"({"error":"capture_failed: 화면 이미지를 만들 수 없습니다.","id":1,"ok":false})");
    const Json next = helper.request({{"id", 2}, {"op", "permissions"}});
    EXPECT_TRUE(next.value("ok", false)) << next;
    EXPECT_EQ(next.value("id", 0), 2);
}

}  // namespace
}  // namespace ch::testing
