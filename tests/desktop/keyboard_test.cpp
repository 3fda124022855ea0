// Keyboard input on a real desktop under a window manager, as a hostile text and a busy
// desktop would try it: keys that move the focus, characters the layout lacks, the Stop
// button while they are typed, a second helper, a user's hand on a modifier, the window
// manager's own shortcuts, and a helper ended in the middle of it all.

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

// Types, presses and holds keys through the helper and checks three things: what the fixture
// application reports, which keys the server has down, and the server's keyboard mapping. Every
// test starts from the Keyboard class, which records the mapping and then clicks into the entry.
// Where the fixture's output must be read during typing, the request goes out with send and its
// answer is fetched afterwards. Typing characters the layout lacks can change the mapping for a
// while, so several tests end by checking that it is back.
const std::string kSecureField = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";
const std::string kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
const std::string kReserved = "not_allowed: 시스템 단축키는 입력할 수 없습니다.";

// `count` distinct characters from `first` on, as UTF-8.
std::string distinctCharacters(char32_t first, int count, int step = 1) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // With first 0xAC00 and step 28 this gives 0xAC00, 0xAC1C, 0xAC38 and so on.
        char32_t c = first + static_cast<char32_t>(i * step);
        // Only the two-byte and three-byte forms are built, so the characters must lie between
        // 0x80 and 0xFFFF. 0x0410 becomes D0 90, and 0xAC00 becomes EA B0 80.
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The server's core keyboard mapping, to compare before and after.
std::vector<KeySym> keyboardMapping(Display* dpy) {
    int lo = 0, hi = 0, width = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    // Both ends of the key code range count, hence the + 1. The call also sets width, the number
    // of keysyms per key code, so a mapping that only grew wider compares as different too.
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &width);
    std::vector<KeySym> out(syms, syms + (hi - lo + 1) * width);
    XFree(syms);
    return out;
}

// The key codes the server has down.
std::vector<int> keysDown(Display* dpy) {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code) {
        // The 32 bytes hold one bit per key code, lowest bit first: code 37 is bit 5 of byte 4.
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
    }
    return down;
}

class Keyboard : public FixtureInFront {
  protected:
    void SetUp() override {
        FixtureInFront::SetUp();
        // A fatal failure in the base class only returns from its own SetUp, so it has to be
        // checked before the display and the fixture are used here.
        if (HasFatalFailure()) return;
        // Taken before this test types anything, as the reference for the later comparisons.
        mapping = keyboardMapping(x.display());
        focusEntry();
    }

    // The request is taken by value, so adding the list of allowed applications leaves the
    // caller's object unchanged.
    Json allowed(Json request) {
        request["apps"] = Json::array({fixture.options().appId});
        return request;
    }

    void focusEntry() {
        helper.ok(allowed({{"op", "click"},
                           {"x", fixture.widgetCentre(x, "entry").first},
                           {"y", fixture.widgetCentre(x, "entry").second}}));
        ASSERT_TRUE(fixture.waitFor([](const Json& e) {
            return e.value("event", "") == "button" && e.value("widget", Json()) == "entry";
        }));
        // Reads away what else the click caused, so that a test does not mistake it for the effect
        // of its own input.
        fixture.drain(200ms);
    }

    // Waits until the widget's text is `text`; its last reported text otherwise.
    std::string waitForText(const std::string& widget, const std::string& text,
                            std::chrono::milliseconds timeout = 10s) {
        // Stays empty if the widget reports no text in time; after a timeout it shows how far the
        // typing got.
        std::string last;
        fixture.waitFor(
            [&](const Json& e) {
                if (e.value("event", "") != "text" || e.value("widget", "") != widget) {
                    return false;
                }
                last = e.value("text", "");
                return last == text;
            },
            timeout);
        return last;
    }

    // The mapping is put back once the application has read the text.
    void expectMappingRestored() {
        EXPECT_TRUE(x.eventually([&] { return keyboardMapping(x.display()) == mapping; }, 3s))
            << "the keyboard mapping was not put back";
    }

    std::vector<KeySym> mapping;
};

// The command fails as a whole, yet the part before the tab has been typed by then: the entry must
// end at "user", and the password entry must report no text.
TEST_F(Keyboard, ATabInTheTextNeverCarriesTheRestIntoThePasswordEntry) {
    EXPECT_EQ(helper.error(allowed({{"op", "type"}, {"text", "user\tHUNTER2"}})), kSecureField);
    std::vector<Json> seen = fixture.drain(500ms);
    for (const Json& e : seen) {
        EXPECT_FALSE(e.value("event", "") == "text" && e.value("widget", "") == "password")
            << e.dump();
    }
    bool typedUser = false;
    for (const Json& e : seen) {
        if (e.value("event", "") == "text" && e.value("widget", "") == "entry") {
            // Each report overwrites the result, so the entry's last text decides: "use" followed
            // by "user" gives true, while any further character would turn it false again.
            typedUser = e.value("text", "") == "user";
        }
    }
    EXPECT_TRUE(typedUser) << "the text before the tab did not arrive";
}

TEST_F(Keyboard, CharactersTheLayoutLacksArriveExactlyHoweverManyDistinctOnes) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The Greek letters come in three runs because U+03A2 is unassigned: 17 from U+0391 end at
    // U+03A1, 7 from U+03A3 end at U+03A9, and 16 from U+03B1 bring the total to 40.
    const Case cases[] = {
        {"200 Hangul syllables", distinctCharacters(0xAC00, 200, 28)},
        {"60 Cyrillic letters", distinctCharacters(0x0410, 60)},
        {"40 Greek letters", distinctCharacters(0x0391, 17) + distinctCharacters(0x03A3, 7) +
                                 distinctCharacters(0x03B1, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case typed, since waitForText compares the entry's entire
        // text.
        helper.ok(allowed({{"op", "key"}, {"keys", {"ctrl", "a"}}}));
        helper.ok(allowed({{"op", "key"}, {"keys", {"backspace"}}}));
        fixture.drain(200ms);
        // The fixture reports the whole text after every character: its output is read while
        // the helper types, or the fixture would block on a full pipe.
        auto id = helper.send(allowed({{"op", "type"}, {"text", c.text}}));
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(waitForText("entry", c.text), c.text);
        EXPECT_EQ(helper.response(*id),
                  (Json{{"id", *id}, {"ok", true}, {"result", {{"ok", true}}}}));
        expectMappingRestored();
    }
}

TEST_F(Keyboard, StopDuringKoreanTypingEndsItAtOnce) {
    helper.ok({{"op", "indicator"}, {"on", true}});
    auto panel = findPanel(x);
    ASSERT_TRUE(panel.has_value());
    auto box = x.geometry(*panel);
    ASSERT_TRUE(box.has_value());
    auto id = helper.send(allowed({{"op", "type"}, {"text", distinctCharacters(0xAC00, 300, 7)}}));
    ASSERT_TRUE(id.has_value());
    // The fixture reports every character: its output is read meanwhile, or it would block.
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) fixture.nextEvent(50ms);
    });
    // Lets the typing get under way. The 300 characters must outlast this second, or the request
    // would succeed instead of ending with the stopped error.
    std::this_thread::sleep_for(1s);
    const auto [sx, sy] = stopButton(*box);
    // Clicked over the test's own display connection, as a user would, and not through the helper
    // that is busy typing.
    x.click(sx, sy);
    EXPECT_EQ(helper.nextEvent(1s), (Json{{"event", "stop"}}));
    Json response = helper.response(*id, 3s);
    // This only asks the reader to end; the jthread joins it when the test returns. Until then the
    // fixture's output is still its to read, and the mapping check uses only the display.
    reader.request_stop();
    EXPECT_EQ(response.value("error", ""), kStopped) << response.dump();
    expectMappingRestored();
}

TEST_F(Keyboard, AClickRightAfterKoreanTypingArrivesAtOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        helper.ok(allowed({{"op", "type"}, {"text", "가나다 é"}}));
        const auto [bx, by] = fixture.widgetCentre(x, "button");
        helper.ok(allowed({{"op", "click"}, {"x", bx}, {"y", by}}));
        // The short limit is the point: a click held up behind the preceding typing would miss it.
        EXPECT_TRUE(fixture.waitFor("clicked", 500ms).has_value());
        focusEntry();
    }
}

TEST_F(Keyboard, TwoHelpersTypingAtOnceLoseNothing) {
    Helper other;
    other.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    // The two texts share no character, so a mixed result shows whose input went astray. One ends
    // in lower case and the other in upper case, so a Shift leaking from one helper into the
    // other's typing would show as well.
    const std::string mine = distinctCharacters(0xAC00, 40, 11) + "abcdefghijklmnopqrst";
    const std::string theirs = distinctCharacters(0x0410, 40) + "ABCDEFGHIJKLMNOPQRST";
    auto a = helper.send(allowed({{"op", "type"}, {"text", mine}}));
    auto b = other.send(allowed({{"op", "type"}, {"text", theirs}}));
    ASSERT_TRUE(a && b);
    // One after the other, whole; the fixture's output is read while they type.
    std::string last;
    fixture.waitFor(
        [&](const Json& e) {
            if (e.value("event", "") != "text" || e.value("widget", "") != "entry") return false;
            last = e.value("text", "");
            return last == mine + theirs || last == theirs + mine;
        },
        20s);
    EXPECT_TRUE(last == mine + theirs || last == theirs + mine) << last;
    Json first = helper.response(*a);
    Json second = other.response(*b);
    EXPECT_EQ(first.value("ok", false), true) << first.dump();
    EXPECT_EQ(second.value("ok", false), true) << second.dump();
    expectMappingRestored();
}

TEST_F(Keyboard, AModifierTheUserHoldsIsNotAddedToTheText) {
    Display* dpy = x.display();
    KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    // Stands for the user's hand. With Control still in effect, the q would reach the application
    // as a shortcut and not as text.
    XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    // The helper has a connection of its own, so the server must have handled the press before the
    // helper is asked to type.
    XSync(dpy, False);
    helper.ok(allowed({{"op", "type"}, {"text", "q"}}));
    EXPECT_EQ(waitForText("entry", "q"), "q");
    EXPECT_TRUE(x.keyDown(XK_Control_L)) << "Control was not pressed again";
    // The key was pressed through XTest and would otherwise stay down for the tests that follow.
    XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XSync(dpy, False);
}

TEST_F(Keyboard, TheWindowManagersShortcutsAreRefused) {
    const std::vector<std::vector<std::string>> shortcuts = {{"ctrl", "alt", "right"},
                                                             {"win", "d"}};
    for (const auto& keys : shortcuts) {
        EXPECT_EQ(helper.error(allowed({{"op", "key"}, {"keys", keys}})), kReserved)
            << Json(keys).dump();
    }
    // A shortcut that reached the window manager could have switched the workspace or shown the
    // bare desktop, and the fixture would no longer be active.
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == fixture.window(); }));
    // An ordinary combination still reaches the application.
    helper.ok(allowed({{"op", "key"}, {"keys", {"shift", "a"}}}));
    EXPECT_EQ(waitForText("entry", "A"), "A");
}

TEST_F(Keyboard, HoldKeepsTheKeyDownForItsTimeAndThenReleasesIt) {
    // A modifier cannot be held alone; with F9 (which the fixture ignores) it is.
    helper.ok(allowed({{"op", "hold"}, {"keys", {"shift", "f9"}}, {"ms", 600}}), 5s);
    // Collects the Shift_L changes alone; the wait ends at the second, which should be the
    // release.
    std::vector<Json> states;
    fixture.waitFor(
        [&](const Json& e) {
            if (e.value("event", "") == "key-state" && e.value("name", "") == "Shift_L") {
                states.push_back(e);
            }
            return states.size() == 2;
        },
        3s);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0].value("down", false));
    // The default is true here and false above, so a report without the field fails either check.
    EXPECT_FALSE(states[1].value("down", true));
    // Server times of the two events: the key was down for the whole hold.
    EXPECT_GE(states[1].value("time", 0L) - states[0].value("time", 0L), 590);
    // Asks the server itself, as the report only proves that the application was told of a
    // release.
    EXPECT_FALSE(x.keyDown(XK_Shift_L));
}

TEST_F(Keyboard, TerminationLeavesNoKeyDownAndTheMappingAsBefore) {
    struct Case {
        const char* what;
        Json request;
        // Tells when the request has visibly taken effect, so that the signal arrives in the
        // middle of the work and not before it.
        std::function<bool()> started;
    };
    const Case cases[] = {
        {"hold of ctrl+alt+shift+f9",
         {{"op", "hold"}, {"keys", {"ctrl", "alt", "shift", "f9"}}, {"ms", 5000}},
         [&] { return x.keyDown(XK_F9); }},
        {"Korean type",
         {{"op", "type"}, {"text", distinctCharacters(0xAC00, 300, 5)}},
         [&] { return keyboardMapping(x.display()) != mapping; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a helper of its own, because it does not survive the case.
        Helper doomed;
        doomed.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
        ASSERT_TRUE(doomed.send(allowed(c.request)).has_value());
        ASSERT_TRUE(x.eventually(c.started, 5s));
        std::this_thread::sleep_for(300ms);
        doomed.process().signal(SIGTERM);
        // SIGTERM is 15, so the expected status is 143.
        EXPECT_EQ(doomed.process().wait(), 128 + SIGTERM);
        XSync(x.display(), False);
        // Compared once, without waiting: the keys and the mapping must already be in order when
        // the process has ended.
        EXPECT_EQ(keysDown(x.display()), std::vector<int>{});
        EXPECT_EQ(keyboardMapping(x.display()), mapping);
    }
}

}  // namespace
}  // namespace ch::testing::desktop
