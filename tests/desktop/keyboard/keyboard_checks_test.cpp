// Every key checked as it is sent, on a real desktop: a held key while another program's
// window takes the focus, text typed into a form that moves its own focus to a password entry
// or turns its entry secret, characters whose old keysyms toolkits read as others, an open
// menu of the application, and under KWin the secure-input check that must change nothing.
// Every effect is read back without the helper: the programs' own reports, XQueryKeymap, the
// server's keyboard control and the window manager's active window.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

const std::string kSecureField = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";
const std::string kNotAllowed = "not_allowed: 허용되지 않은 앱입니다: ";
const std::string kFormId = "dev.computerhelper.KeyboardForm";

// The key codes the server has down.
std::vector<int> keysDown(Display* dpy) {
    std::array<char, 32> keys{};
    XQueryKeymap(dpy, keys.data());
    std::vector<int> down;
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
    }
    return down;
}

// The server's per-key repeat switches and its global one.
std::pair<std::array<char, 32>, int> repeatSettings(Display* dpy) {
    XKeyboardState state{};
    XGetKeyboardControl(dpy, &state);
    std::array<char, 32> keys{};
    std::copy(std::begin(state.auto_repeats), std::end(state.auto_repeats), keys.begin());
    return {keys, state.global_auto_repeat};
}

Json allowedFixture(Json request, const Fixture& fixture) {
    request["apps"] = Json::array({fixture.options().appId});
    return request;
}

class HeldKey : public FixtureInFront, public ::testing::WithParamInterface<const char*> {};

// A window of another program that opens during a hold gets not one press of the held key:
// the server does not repeat it, and the helper's own repeats stop at the first one that would
// go there. The hold fails with the target's text, nothing stays down, and the key repeats
// as it did before.
TEST_P(HeldKey, NeverReachesAWindowThatTakesTheFocusDuringTheHold) {
    const std::string name = GetParam();
    const auto repeatBefore = repeatSettings(x.display());
    helper.ok(allowedFixture({{"op", "click"},
                              {"x", fixture.widgetCentre(x, "entry").first},
                              {"y", fixture.widgetCentre(x, "entry").second}},
                             fixture));
    fixture.drain(200ms);
    auto id =
        helper.send(allowedFixture({{"op", "hold"}, {"keys", {name}}, {"ms", 6000}}, fixture));
    ASSERT_TRUE(id);
    const std::string keysym = name == "a" ? "a" : "Return";
    // The hold is on, and repeats reach the allowed application meanwhile.
    int presses = 0;
    ASSERT_TRUE(fixture.waitFor(
        [&](const Json& e) {
            if (e.value("event", "") == "key-state" && e.value("name", "") == keysym &&
                e.value("down", false)) {
                ++presses;
            }
            return presses >= 3;
        },
        5s))
        << "the held key did not repeat into the allowed application";

    FixtureOptions other;
    other.appId = "dev.computerhelper.OtherProgram";
    other.title = "Another program";
    other.geometry = "300x200+650+150";
    other.color = "#cc3333";
    Fixture intruder(other);
    ASSERT_TRUE(intruder.ready());
    Json answer = helper.response(*id, 10s);
    EXPECT_FALSE(answer.value("ok", true)) << answer.dump();
    EXPECT_EQ(answer.value("error", "").rfind(kNotAllowed, 0), 0u) << answer.dump();
    EXPECT_EQ(x.activeWindow(), intruder.window()) << "the other window did not take the focus";

    for (const Json& e : intruder.drain(500ms)) {
        const std::string event = e.value("event", "");
        EXPECT_NE(event, "key") << e.dump();
        EXPECT_NE(event, "text") << e.dump();
        EXPECT_FALSE(event == "key-state" && e.value("down", false)) << e.dump();
    }
    EXPECT_TRUE(x.eventually([&] { return keysDown(x.display()).empty(); }, 3s))
        << "a key is still down";
    EXPECT_TRUE(repeatSettings(x.display()) == repeatBefore) << "the key's repeat was changed";
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldKey, ::testing::Values("a", "enter"));

// A held key that the desktop repeats is repeated at the desktop's pace while the target
// stays in front; the server's own repeat of it is off only while it is held.
TEST_F(FixtureInFront, AHeldKeyRepeatsAndItsRepeatIsAsBeforeAfterwards) {
    const auto repeatBefore = repeatSettings(x.display());
    helper.ok(allowedFixture({{"op", "click"},
                              {"x", fixture.widgetCentre(x, "entry").first},
                              {"y", fixture.widgetCentre(x, "entry").second}},
                             fixture));
    fixture.drain(200ms);
    auto id = helper.send(allowedFixture({{"op", "hold"}, {"keys", {"x"}}, {"ms", 1500}}, fixture));
    ASSERT_TRUE(id);
    ASSERT_TRUE(x.eventually([&] { return x.keyDown(XK_x); }, 3s));
    const KeyCode code = XKeysymToKeycode(x.display(), XK_x);
    const auto during = repeatSettings(x.display());
    EXPECT_EQ(during.first[code / 8] & (1 << (code % 8)), 0) << "the server repeats the held key";
    EXPECT_EQ(helper.response(*id, 10s).value("ok", false), true);
    std::string text;
    for (const Json& e : fixture.drain(500ms)) {
        if (e.value("event", "") == "text" && e.value("widget", "") == "entry") {
            text = e.value("text", "");
        }
    }
    // 1.5 s at the server's default delay and rate (660 ms, then 25 a second) is about 20.
    EXPECT_GE(text.size(), 5u) << text;
    EXPECT_EQ(text.find_first_not_of('x'), std::string::npos) << text;
    EXPECT_TRUE(keysDown(x.display()).empty());
    EXPECT_TRUE(repeatSettings(x.display()) == repeatBefore);
}

// A helper ended during a hold lets go of the key and switches its repeat back on, as the
// server had it.
TEST_F(FixtureInFront, TerminationDuringAHoldLeavesTheKeysRepeatAsBefore) {
    const auto repeatBefore = repeatSettings(x.display());
    helper.ok(allowedFixture({{"op", "click"},
                              {"x", fixture.widgetCentre(x, "entry").first},
                              {"y", fixture.widgetCentre(x, "entry").second}},
                             fixture));
    Helper doomed;
    doomed.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    ASSERT_TRUE(
        doomed.send(allowedFixture({{"op", "hold"}, {"keys", {"a"}}, {"ms", 5000}}, fixture)));
    ASSERT_TRUE(x.eventually([&] { return x.keyDown(XK_a); }, 5s));
    ASSERT_FALSE(repeatSettings(x.display()) == repeatBefore) << "the server repeats the held key";
    doomed.process().signal(SIGTERM);
    EXPECT_EQ(doomed.process().wait(), 128 + SIGTERM);
    XSync(x.display(), False);
    EXPECT_TRUE(keysDown(x.display()).empty());
    EXPECT_TRUE(repeatSettings(x.display()) == repeatBefore);
}

// A form that changes under the typing: the application moves its own focus to a password
// entry, or turns its entry secret, as it handles the fourth character. Not one character
// after the fourth reaches the secret entry, and the request fails with the secure-field text.
class ChangingForm : public ::testing::Test, public ::testing::WithParamInterface<const char*> {
  protected:
    XTestDisplay x;
};

TEST_P(ChangingForm, TypingStopsAtTheFirstCharacterThatWouldReachTheSecretEntry) {
    const std::string mode = GetParam();
    EventSource form(commandWith(KEYBOARD_FORM_BINARY, {"--mode", mode}));
    auto ready = form.waitFor("ready", 15s);
    ASSERT_TRUE(ready) << form.process().stderrText();
    const Window window = (*ready)["window"].get<Window>();
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == window; }, 10s));
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    EXPECT_EQ(helper.error({{"op", "type"}, {"text", "1234secretish"}, {"apps", {kFormId}}}),
              kSecureField);
    std::string entry, password;
    bool secret = false;
    for (const Json& e : form.drain(700ms)) {
        if (e.value("event", "") == "secret") secret = true;
        if (e.value("event", "") != "text") continue;
        (e.value("widget", "") == "entry" ? entry : password) = e.value("text", "");
        EXPECT_LE(e.value("text", "").size(), 4u) << e.dump();
    }
    EXPECT_EQ(entry, "1234");
    EXPECT_EQ(password, "");
    if (mode == "secret") {
        EXPECT_TRUE(secret);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ChangingForm, ::testing::Values("advance", "secret"));

// A held key while the application itself moves its focus to its password entry, or turns
// its entry secret, on a timer: the repeats stop at the change and the hold fails with the
// secure-field text. A change that no key caused can come between the last check and the
// application's reading of a repeat already sent: that one repeat at most reaches the secret
// entry (the README says so), never the run of repeats the server would have sent.
TEST_P(ChangingForm, AHeldKeyStopsRepeatingWhenTheFocusTurnsSecret) {
    const std::string mode = GetParam();
    EventSource form(
        commandWith(KEYBOARD_FORM_BINARY, {"--mode", mode, "--change-after-ms", "2500"}));
    auto ready = form.waitFor("ready", 15s);
    ASSERT_TRUE(ready) << form.process().stderrText();
    const Window window = (*ready)["window"].get<Window>();
    ASSERT_TRUE(x.eventually([&] { return x.activeWindow() == window; }, 10s));
    Helper helper;
    helper.ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    EXPECT_EQ(
        helper.error({{"op", "hold"}, {"keys", {"x"}}, {"ms", 5000}, {"apps", {kFormId}}}, 15s),
        kSecureField);
    std::string entry, password;
    bool changed = false;
    std::size_t atChange = 0;
    for (const Json& e : form.drain(700ms)) {
        const std::string event = e.value("event", "");
        if (event == "secret" || event == "advanced") {
            changed = true;
            atChange = entry.size();
        }
        if (event != "text") continue;
        (e.value("widget", "") == "entry" ? entry : password) = e.value("text", "");
    }
    EXPECT_TRUE(changed);
    EXPECT_LE(password.size(), 1u) << password;
    EXPECT_GE(entry.size(), 2u) << "the key did not repeat before the change";
    if (mode == "secret") {
        EXPECT_LE(entry.size(), atChange + 1) << entry;
    }
    EXPECT_TRUE(x.eventually([&] { return keysDown(x.display()).empty(); }, 3s));
}

// Characters that the old keysyms carried to GTK as others or as nothing (its table reads
// 0xad5 as no character, 0x8c8 as U+2245, 0xabc as U+2329...) arrive exactly; a request line
// that is not UTF-8 is refused, and nothing of it is typed.
TEST_F(FixtureInFront, CharactersOfAmbiguousKeysymsArriveExactlyAndInvalidUtf8IsRefused) {
    helper.ok(allowedFixture({{"op", "click"},
                              {"x", fixture.widgetCentre(x, "entry").first},
                              {"y", fixture.widgetCentre(x, "entry").second}},
                             fixture));
    fixture.drain(200ms);
    const std::string text = "5‰ a─b┌c ‥ ␣ ≃ ⟨a⟩ x∼y ▮▯ ᇰㆁ⎛⎝⎞⎠⎡⎣⎤⎦⎨⎬⎷⎺⎻⎼⎽";
    helper.ok(allowedFixture({{"op", "type"}, {"text", text}}, fixture), 20s);
    std::string last;
    fixture.waitFor(
        [&](const Json& e) {
            if (e.value("event", "") != "text" || e.value("widget", "") != "entry") return false;
            last = e.value("text", "");
            return last == text;
        },
        10s);
    EXPECT_EQ(last, text);

    helper.process().write(
        "{\"apps\":[\"dev.computerhelper.Fixture\"],\"id\":77,\"op\":\"type\",\"text\":"
        "\"pay\xff\xfe"
        "100\"}\n");
    auto line = helper.process().readLine(5s);
    ASSERT_TRUE(line);
    EXPECT_EQ(
        *line,
        R"({"error":"invalid_request: 올바른 JSON 요청과 숫자 id가 필요합니다.","id":null,"ok":false})");
    for (const Json& e : fixture.drain(500ms)) {
        EXPECT_NE(e.value("event", ""), "text") << e.dump();
        EXPECT_NE(e.value("event", ""), "key") << e.dump();
    }
}

// The viewable override-redirect children of the root: pop-ups such as an open menu.
int openPopUps(Display* dpy) {
    // A window may go away between the listing and the question about it.
    XSync(dpy, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int open = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        XSetErrorHandler(previous);
        return -1;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, children[i], &a) && a.override_redirect &&
            a.map_state == IsViewable && a.width > 1 && a.height > 1) {
            ++open;
        }
    }
    if (children) XFree(children);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return open;
}

// The application's own menu holds the keyboard while it is open: keys go to it, and Escape
// closes it.
TEST_F(FixtureInFront, EscapeClosesTheApplicationsOpenContextMenu) {
    const int before = openPopUps(x.display());
    helper.ok(allowedFixture({{"op", "click"},
                              {"button", "right"},
                              {"x", fixture.widgetCentre(x, "entry").first},
                              {"y", fixture.widgetCentre(x, "entry").second}},
                             fixture));
    ASSERT_TRUE(x.eventually([&] { return openPopUps(x.display()) > before; }, 5s))
        << "no context menu opened";
    helper.ok(allowedFixture({{"op", "key"}, {"keys", {"escape"}}}, fixture));
    EXPECT_TRUE(x.eventually([&] { return openPopUps(x.display()) == before; }, 5s))
        << "the menu is still open";
    EXPECT_EQ(x.activeWindow(), fixture.window());
}

}  // namespace
}  // namespace ch::testing::desktop
