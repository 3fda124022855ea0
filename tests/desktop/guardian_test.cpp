// A helper that dies with keys or a button down, or with key codes bound for typing, must not
// leave them so: its guardian undoes it when it is killed (SIGKILL, which nothing in the
// helper can catch), a helper started later undoes what a dead one recorded, and neither
// touches what another client holds. Everything is read back from the server, without the
// helper: XQueryKeymap, the pointer's button mask, the keyboard mapping and its autorepeat.

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

std::vector<KeySym> keyboardMapping(Display* dpy) {
    int lo = 0, hi = 0, width = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &width);
    std::vector<KeySym> out(syms, syms + (hi - lo + 1) * width);
    XFree(syms);
    return out;
}

std::vector<int> keysDown(Display* dpy) {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
    }
    return down;
}

// Which keys autorepeat (XGetKeyboardControl), and whether autorepeat is on at all.
std::pair<std::vector<char>, int> autorepeat(Display* dpy) {
    XKeyboardState state{};
    XGetKeyboardControl(dpy, &state);
    return {std::vector<char>(state.auto_repeats, state.auto_repeats + 32),
            state.global_auto_repeat};
}

bool repeats(Display* dpy, int code) {
    return (autorepeat(dpy).first[size_t(code / 8)] >> (code % 8)) & 1;
}

void press(Display* dpy, int code, bool down) {
    XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), down ? True : False, CurrentTime);
    XSync(dpy, False);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The guardian process of the helper `pid`, found by its command line.
int guardianOf(int pid) {
    const std::string wanted = std::string("--input-guardian") + '\0' + std::to_string(pid) + '\0';
    DIR* proc = opendir("/proc");
    int found = 0;
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        int candidate = std::atoi(entry->d_name);
        if (candidate <= 0) continue;
        if (readFile("/proc/" + std::to_string(candidate) + "/cmdline").find(wanted) !=
            std::string::npos) {
            found = candidate;
        }
    }
    if (proc) closedir(proc);
    return found;
}

bool processGone(int pid) {
    // A zombie has ended too: only its parent's wait is left.
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

std::string startTimeOf(int pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

std::string bootId() {
    std::string id = readFile("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

uint32_t clientBase(Display* dpy) {
    return xcb_get_setup(XGetXCBConnection(dpy))->resource_id_base;
}

void setRecord(Display* dpy, int pid, const std::string& text) {
    Atom name = XInternAtom(dpy, ("_COMPUTER_HELPER_INPUT_" + std::to_string(pid)).c_str(), False);
    XChangeProperty(dpy, DefaultRootWindow(dpy), name, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    XSync(dpy, False);
}

bool hasRecord(Display* dpy, int pid) {
    Atom name = XInternAtom(dpy, ("_COMPUTER_HELPER_INPUT_" + std::to_string(pid)).c_str(), False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), name, 0, 4096, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    if (data) XFree(data);
    return type != None;
}

void deleteRecord(Display* dpy, int pid) {
    Atom name = XInternAtom(dpy, ("_COMPUTER_HELPER_INPUT_" + std::to_string(pid)).c_str(), False);
    XDeleteProperty(dpy, DefaultRootWindow(dpy), name);
    XSync(dpy, False);
}

// A process id that no process has: a child that has ended and been waited for.
int deadPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// The first key code without any keysym.
int spareCode(Display* dpy) {
    int lo = 0, hi = 0, width = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &width);
    int found = 0;
    for (int code = lo; code <= hi && found == 0; ++code) {
        bool empty = true;
        for (int i = 0; i < width; ++i) empty = empty && syms[(code - lo) * width + i] == NoSymbol;
        if (empty) found = code;
    }
    XFree(syms);
    return found;
}

std::string hangul(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        char32_t c = 0xAC00 + char32_t(i * 7);
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

class Guardian : public FixtureInFront {
  protected:
    Json allowed(Json request) {
        request["apps"] = Json::array({fixture.options().appId});
        return request;
    }

    void focusEntry(Helper& h) {
        const auto [ex, ey] = fixture.widgetCentre(x, "entry");
        h.ok(allowed({{"op", "click"}, {"x", ex}, {"y", ey}}));
        fixture.drain(200ms);
    }
};

TEST_F(Guardian, SigkillLeavesNothingDownOrBoundAndNoOtherClientsKeyReleased) {
    Display* dpy = x.display();
    const int otherKey = XKeysymToKeycode(dpy, XK_F8);
    ASSERT_NE(otherKey, 0);
    struct Case {
        const char* what;
        std::function<Json()> request;
        std::function<bool()> holding;  // what the helper holds or binds shows on the server
    };
    const auto mapping = keyboardMapping(dpy);
    const auto [ax, ay] = fixture.widgetCentre(x, "area");
    const Case cases[] = {
        {"hold a",
         [&] {
             return allowed({{"op", "hold"}, {"keys", {"a"}}, {"ms", 9000}});
         },
         [&] { return x.keyDown(XK_a); }},
        {"hold shift+f9",
         [&] {
             return allowed({{"op", "hold"}, {"keys", {"shift", "f9"}}, {"ms", 9000}});
         },
         [&] { return x.keyDown(XK_F9) && x.keyDown(XK_Shift_L); }},
        {"mouse down",
         [&] {
             return allowed({{"op", "mouse"}, {"action", "down"}, {"x", ax}, {"y", ay}});
         },
         [&] { return (x.buttonsDown() & Button1Mask) != 0; }},
        {"Korean type",
         [&] {
             return allowed({{"op", "type"}, {"text", hangul(300)}});
         },
         [&] { return keyboardMapping(dpy) != mapping; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto downBefore = keysDown(dpy);
        const auto repeatBefore = autorepeat(dpy);
        ASSERT_TRUE(x.eventually([&] { return x.buttonsDown() == 0; }));
        auto victim = std::make_unique<Helper>();
        victim->ok({{"op", "request_permission"}, {"kind", "accessibility"}});
        focusEntry(*victim);
        ASSERT_TRUE(victim->send(c.request()));
        // The fixture reports every key: its output is read meanwhile, or it would block.
        std::jthread reader([&](std::stop_token stop) {
            while (!stop.stop_requested()) fixture.nextEvent(50ms);
        });
        ASSERT_TRUE(x.eventually(c.holding, 10s)) << "the helper did not get to hold anything";
        const int guardian = guardianOf(victim->process().pid());
        ASSERT_GT(guardian, 0) << "no guardian runs beside the helper";
        // Another client's key, pressed while the helper holds its own.
        press(dpy, otherKey, true);
        kill(victim->process().pid(), SIGKILL);
        EXPECT_EQ(victim->process().wait(5s), -1);  // killed by the signal
        // The guardian ends once it has undone everything.
        EXPECT_TRUE(x.eventually([&] { return processGone(guardian); }, 20s))
            << "the guardian did not end";
        std::vector<int> expected = downBefore;
        expected.push_back(otherKey);
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(x.eventually([&] { return keysDown(dpy) == expected; }, 10s))
            << "keys down afterwards: " << Json(keysDown(dpy)).dump() << ", expected "
            << Json(expected).dump();
        EXPECT_TRUE(x.keyDown(XK_F8)) << "another client's key was released";
        EXPECT_TRUE(x.eventually([&] { return x.buttonsDown() == 0; }));
        EXPECT_TRUE(keyboardMapping(dpy) == mapping) << "the keyboard mapping was not put back";
        EXPECT_EQ(autorepeat(dpy), repeatBefore);
        press(dpy, otherKey, false);
        reader.request_stop();
        reader.join();
        fixture.drain(300ms);
    }
}

TEST_F(Guardian, AHelperStartedAfterOneKilledWithItsGuardianUndoesWhatItHeld) {
    Display* dpy = x.display();
    auto dead = std::make_unique<Helper>();
    dead->ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    focusEntry(*dead);
    const auto [ax, ay] = fixture.widgetCentre(x, "area");
    dead->ok(allowed({{"op", "mouse"}, {"action", "down"}, {"x", ax}, {"y", ay}}));
    ASSERT_TRUE(dead->send(allowed({{"op", "hold"}, {"keys", {"f9"}}, {"ms", 9000}})));
    ASSERT_TRUE(x.eventually([&] { return x.keyDown(XK_F9); }));
    const int guardian = guardianOf(dead->process().pid());
    ASSERT_GT(guardian, 0);
    kill(guardian, SIGKILL);
    ASSERT_TRUE(x.eventually([&] { return processGone(guardian); }));
    kill(dead->process().pid(), SIGKILL);
    dead->process().wait(5s);
    // Nobody has undone it yet.
    EXPECT_TRUE(x.keyDown(XK_F9));
    EXPECT_NE(x.buttonsDown() & Button1Mask, 0u);

    // Undone by the time the next helper answers its first request.
    Helper later;
    later.ok({{"op", "permissions"}});
    EXPECT_FALSE(x.keyDown(XK_F9));
    // The release has been sent; openbox's own grab of the press may hold it for a moment.
    EXPECT_TRUE(x.eventually([&] { return x.buttonsDown() == 0; }));
    EXPECT_FALSE(hasRecord(dpy, dead->process().pid()));
}

TEST_F(Guardian, AGuardianKilledBeforeTheHelperIsReplacedAtTheNextHeldEvent) {
    auto victim = std::make_unique<Helper>();
    victim->ok({{"op", "request_permission"}, {"kind", "accessibility"}});
    focusEntry(*victim);
    const int first = guardianOf(victim->process().pid());
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
    ASSERT_TRUE(x.eventually([&] { return processGone(first); }));
    ASSERT_TRUE(victim->send(allowed({{"op", "hold"}, {"keys", {"f9"}}, {"ms", 9000}})));
    ASSERT_TRUE(x.eventually([&] { return x.keyDown(XK_F9); }));
    const int second = guardianOf(victim->process().pid());
    ASSERT_GT(second, 0) << "no guardian after the first one was killed";
    EXPECT_NE(second, first);
    kill(victim->process().pid(), SIGKILL);
    victim->process().wait(5s);
    EXPECT_TRUE(x.eventually([&] { return !x.keyDown(XK_F9); }, 10s));
}

TEST_F(Guardian, AHelperStartedLaterUndoesOnlyTheRecordsOfDeadHelpers) {
    Display* dpy = x.display();
    const auto mapping = keyboardMapping(dpy);
    const int f9 = XKeysymToKeycode(dpy, XK_F9), f7 = XKeysymToKeycode(dpy, XK_F7);
    const int f8 = XKeysymToKeycode(dpy, XK_F8);
    const int spare = spareCode(dpy);
    ASSERT_TRUE(f9 && f7 && f8 && spare);
    ASSERT_TRUE(repeats(dpy, f9));

    // A dead helper's state, made by a connection that then goes away: F9 down with its
    // autorepeat off, button 1 down over the fixture, a spare code bound to a Hangul syllable.
    Display* gone = XOpenDisplay(nullptr);
    ASSERT_NE(gone, nullptr);
    const auto [ax, ay] = fixture.widgetCentre(x, "area");
    XTestFakeMotionEvent(gone, DefaultScreen(gone), ax, ay, CurrentTime);
    XKeyboardControl control{};
    control.key = f9;
    control.auto_repeat_mode = AutoRepeatModeOff;
    XChangeKeyboardControl(gone, KBKey | KBAutoRepeatMode, &control);
    KeySym syllable = 0x100AC00;
    XChangeKeyboardMapping(gone, spare, 1, &syllable, 1);
    XTestFakeKeyEvent(gone, unsigned(f9), True, CurrentTime);
    XTestFakeButtonEvent(gone, 1, True, CurrentTime);
    const int deadHelper = deadPid();
    char bind[64];
    std::snprintf(bind, sizeof bind, "bind %d 100ac00 0 0 0 0 0\n", spare);
    setRecord(gone, deadHelper,
              "helper " + std::to_string(deadHelper) + " 12345 " + bootId() + " " +
                  std::to_string(clientBase(gone)) + "\nkey " + std::to_string(f9) +
                  "\nbutton 1\nrepeat " + std::to_string(f9) + " 1\n" + bind);
    XCloseDisplay(gone);

    // A live helper's record (this test's own connection and process): F7 down. And F8, held
    // by a client with no record at all.
    press(dpy, f7, true);
    press(dpy, f8, true);
    setRecord(dpy, getpid(),
              "helper " + std::to_string(getpid()) + " " + startTimeOf(getpid()) + " " + bootId() +
                  " " + std::to_string(clientBase(dpy)) + "\nkey " + std::to_string(f7) + "\n");
    ASSERT_TRUE(x.keyDown(XK_F9));
    ASSERT_NE(keyboardMapping(dpy), mapping);

    Helper later;
    later.ok({{"op", "permissions"}});
    EXPECT_FALSE(x.keyDown(XK_F9));
    // The release has been sent; openbox's own grab of the press may hold it for a moment.
    EXPECT_TRUE(x.eventually([&] { return x.buttonsDown() == 0; }));
    EXPECT_TRUE(repeats(dpy, f9)) << "F9's autorepeat was not turned back on";
    EXPECT_TRUE(keyboardMapping(dpy) == mapping) << "the spare code was not put back";
    EXPECT_FALSE(hasRecord(dpy, deadHelper));
    EXPECT_TRUE(x.keyDown(XK_F7)) << "a live helper's key was released";
    EXPECT_TRUE(hasRecord(dpy, getpid())) << "a live helper's record was taken";
    EXPECT_TRUE(x.keyDown(XK_F8)) << "another client's key was released";

    press(dpy, f7, false);
    press(dpy, f8, false);
    deleteRecord(dpy, getpid());
}

}  // namespace
}  // namespace ch::testing::desktop
