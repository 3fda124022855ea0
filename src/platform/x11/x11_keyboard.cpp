#include "platform/x11/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <set>

#include "platform/diagnostics.h"
#include "platform/x11/x11_keysyms.h"
#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {
namespace {

std::set<int> modifierCodes(Display* dpy) {
    std::set<int> codes;
    const ModifierMapOwner modmap(XGetModifierMapping(dpy));
    if (!modmap) return codes;
    for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
        if (modmap->modifiermap[i] != 0) codes.insert(modmap->modifiermap[i]);
    }
    return codes;
}

// The modifier bits that these key codes set, read from one modifier mapping.
unsigned modifierMask(Display* dpy, const std::vector<KeyCode>& codes) {
    unsigned mask = 0;
    const ModifierMapOwner modmap(XGetModifierMapping(dpy));
    if (!modmap) return 0;
    for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
        if (std::find(codes.begin(), codes.end(), modmap->modifiermap[i]) != codes.end()) {
            mask |= 1u << (i / modmap->max_keypermod);
        }
    }
    return mask;
}

bool isLockKey(KeySym keysym) {
    return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock ||
           keysym == XK_Scroll_Lock;
}

}  // namespace

X11Keyboard::X11Keyboard(X11Connection& connection, MainLoop& loop)
    : connection_(connection), record_(connection), ping_(connection, loop) {}

X11Keyboard::~X11Keyboard() {
    if (connection_.alive()) releaseAll();
}

// ---- Typing sessions ----------------------------------------------------------------------

bool X11Keyboard::beginTyping(std::u16string_view text) {
    if (!connection_.alive()) return true;
    if (!lock_.acquire()) return false;
    // A restore still waiting from the request before is not needed: its codes stay bound.
    ++restoreGeneration_;
    inSession_ = true;
    keymap_.bindFor(text, /*reuse=*/false);
    return true;
}

std::size_t X11Keyboard::typingRoom(std::u16string_view text) {
    std::size_t room = 0;
    forEachCharacter(text, [&](char32_t c, std::size_t units) {
        auto keysym = keysymForCharacter(c);
        if (keysym && !keymap_.strokeFor(*keysym)) return false;
        room += units;
        return true;
    });
    return room;
}

bool X11Keyboard::typesExactly(std::u16string_view text) {
    if (!connection_.alive()) return true;
    keymap_.readLayout();
    bool exact = true;
    forEachCharacter(text, [&](char32_t c, std::size_t) {
        auto keysym = keysymForCharacter(c);
        exact = keysym && (keymap_.strokeFor(*keysym) || !keymap_.spares().empty());
        return exact;
    });
    return exact;
}

void X11Keyboard::prepareTyping(std::u16string_view rest) {
    if (!connection_.alive()) return;
    keymap_.bindFor(rest, /*reuse=*/true);
}

void X11Keyboard::endTyping() {
    inSession_ = false;
    uint64_t generation = ++restoreGeneration_;
    if (!keymap_.anyBound()) {
        if (!held_) lock_.release();
        return;
    }
    // Put back once the application has read the text: earlier, it would translate the last
    // characters with the old mapping.
    settle(lifeline_.guard([generation](X11Keyboard& self) {
        if (generation != self.restoreGeneration_ || self.inSession_ || self.held_) return;
        self.keymap_.restoreMapping();
        self.lock_.release();
    }));
}

// ---- Events -------------------------------------------------------------------------------

std::vector<KeyCode> X11Keyboard::foreignModifiersDown() {
    Display* dpy = connection_.display();
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    std::vector<KeyCode> down;
    for (int code : modifierCodes(dpy)) {
        if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
        if (held_ && (held_->stroke.code == code ||
                      std::find(held_->modifiers.begin(), held_->modifiers.end(), code) !=
                          held_->modifiers.end())) {
            continue;
        }
        // Releasing and pressing a lock key again would toggle its lock.
        if (isLockKey(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0))) continue;
        down.push_back(static_cast<KeyCode>(code));
    }
    return down;
}

void X11Keyboard::fakeStroke(const Stroke& stroke, KeyCode shiftCode) {
    Display* dpy = connection_.display();
    bool shift = stroke.shift && shiftCode != 0;
    if (shift) record_.keyDown(shiftCode);
    record_.keyDown(stroke.code);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, stroke.code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, stroke.code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
    record_.keyUp(stroke.code);
    if (shift) record_.keyUp(shiftCode);
}

bool X11Keyboard::typeText(std::u16string_view text) {
    // Text outside a session (not from `type`) binds what it can now.
    if (!inSession_) keymap_.bindFor(text, /*reuse=*/true);
    ErrorTrap trap(connection_);
    Display* dpy = connection_.display();
    KeyCode shiftCode = 0;
    if (auto shift = keymap_.strokeFor(XK_Shift_L); shift && !shift->shift) shiftCode = shift->code;

    // A Caps Lock left on would change the case of letters, on bound codes too (where shift
    // does not undo it), so it is released around the keys and locked again after them.
    XkbStateRec state{};
    bool capsLocked =
        XkbGetState(dpy, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
    // Modifiers that the user holds would turn the text into shortcuts: they are let go for
    // the text and pressed again after it.
    std::vector<KeyCode> foreign = foreignModifiersDown();
    for (KeyCode code : foreign) XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (capsLocked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
    // A character that cannot be typed ends the text there: what follows it would arrive
    // without it.
    bool complete = true;
    forEachCharacter(text, [&](char32_t c, std::size_t) {
        auto keysym = keysymForCharacter(c);
        auto stroke = keysym ? keymap_.strokeFor(*keysym) : std::nullopt;
        if (!stroke) {
            diag("type: no key code types U+%04X; the text stops there", static_cast<unsigned>(c));
            complete = false;
            return false;
        }
        fakeStroke(*stroke, shiftCode);
        return true;
    });
    record_.flush();
    if (capsLocked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
    for (KeyCode code : foreign) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    int error = trap.sync();
    if (error != 0) diag("type: the server refused a request (%s)", trap.describe(error).c_str());
    if (!inSession_ && keymap_.anyBound()) endTyping();
    return complete && error == 0 && connection_.alive();
}

bool X11Keyboard::keyRepeats(KeyCode code) {
    XKeyboardState state{};
    XGetKeyboardControl(connection_.display(), &state);
    return state.global_auto_repeat == AutoRepeatModeOn &&
           (state.auto_repeats[code / 8] & (1 << (code % 8))) != 0;
}

// NOTE: a key held through XTest would otherwise be repeated by the server into whatever has
// the keyboard at each repeat, a window that opened during the hold included.
void X11Keyboard::setKeyRepeat(KeyCode code, bool on) {
    // Only a key that repeats is turned off, so a dead helper's guardian turns it on again.
    if (!on) record_.autorepeatOff(code, /*wasOn=*/true);
    XKeyboardControl control{};
    control.key = code;
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(connection_.display(), KBKey | KBAutoRepeatMode, &control);
    if (on) {
        record_.autorepeatRestored(code);
        record_.flush();
    }
}

std::optional<std::pair<unsigned, unsigned>> X11Keyboard::repeatRate() {
    if (!connection_.alive()) return std::nullopt;
    Display* dpy = connection_.display();
    XKeyboardState state{};
    XGetKeyboardControl(dpy, &state);
    if (state.global_auto_repeat != AutoRepeatModeOn) return std::nullopt;
    unsigned delay = 0, interval = 0;
    if (!XkbGetAutoRepeatRate(dpy, XkbUseCoreKbd, &delay, &interval) || interval == 0) {
        return std::nullopt;
    }
    return std::pair{delay, interval};
}

bool X11Keyboard::repeatHeld(KeySym keysym) {
    if (!held_ || held_->keysym != keysym) return false;
    if (!held_->repeats) return true;
    ErrorTrap trap(connection_);
    Display* dpy = connection_.display();
    XTestFakeKeyEvent(dpy, held_->stroke.code, False, CurrentTime);
    XTestFakeKeyEvent(dpy, held_->stroke.code, True, CurrentTime);
    return trap.sync() == 0 && connection_.alive();
}

void X11Keyboard::releaseKeys(const Held& held) {
    Display* dpy = connection_.display();
    XTestFakeKeyEvent(dpy, held.stroke.code, False, CurrentTime);
    if (held.repeats) setKeyRepeat(held.stroke.code, true);
    for (auto it = held.modifiers.rbegin(); it != held.modifiers.rend(); ++it) {
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    }
    record_.keyUp(held.stroke.code);
    for (KeyCode code : held.modifiers) record_.keyUp(code);
    record_.flush();
    // What the user held before the press is down again, as the server showed it.
    for (KeyCode code : held.foreign) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
}

bool X11Keyboard::key(KeySym keysym, const std::vector<KeySym>& modifiers, bool down) {
    ErrorTrap trap(connection_);
    Display* dpy = connection_.display();
    if (!down && held_ && held_->keysym == keysym) {
        // The release goes to the codes the press used, even if the mapping changed since.
        Held held = *held_;
        held_.reset();
        releaseKeys(held);
        bool ok = trap.sync() == 0 && connection_.alive();
        if (!inSession_ && keymap_.anyBound()) endTyping();
        return ok;
    }

    keymap_.readLayout();
    auto stroke = keymap_.strokeFor(keysym);
    if (!stroke) {
        // A keysym that no key of the layout has: bind a spare code for it.
        if (!keymap_.bindSpare(keysym)) return false;
        stroke = keymap_.strokeFor(keysym);
        if (!stroke) return false;
    }
    Held held;
    held.keysym = keysym;
    held.stroke = *stroke;
    for (KeySym modifier : modifiers) {
        auto code = keymap_.strokeFor(modifier);
        if (code && !code->shift) {
            held.modifiers.push_back(code->code);
        } else {
            diag("key: the layout has no key for modifier 0x%lx", modifier);
        }
    }
    // A keysym on the shifted level needs shift held as well, unless it is already.
    auto shift = keymap_.strokeFor(XK_Shift_L);
    if (stroke->shift && shift && !shift->shift &&
        std::find(held.modifiers.begin(), held.modifiers.end(), shift->code) ==
            held.modifiers.end()) {
        held.modifiers.push_back(shift->code);
    }
    // The key carries exactly the modifiers the request names, whatever the user holds.
    held.foreign = foreignModifiersDown();
    held.foreign.erase(std::remove_if(held.foreign.begin(), held.foreign.end(),
                                      [&](KeyCode code) {
                                          return std::find(held.modifiers.begin(),
                                                           held.modifiers.end(),
                                                           code) != held.modifiers.end();
                                      }),
                       held.foreign.end());
    for (KeyCode code : held.foreign) XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    for (KeyCode code : held.modifiers) record_.keyDown(code);
    record_.keyDown(held.stroke.code);
    for (KeyCode code : held.modifiers) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    if (down) {
        held.repeats = keyRepeats(held.stroke.code);
        if (held.repeats) setKeyRepeat(held.stroke.code, false);
    }
    XTestFakeKeyEvent(dpy, held.stroke.code, True, CurrentTime);
    if (down) {
        held_ = held;
        return trap.sync() == 0 && connection_.alive();
    }
    // A release without its press: the whole key, pressed and released.
    releaseKeys(held);
    bool ok = trap.sync() == 0 && connection_.alive();
    if (!inSession_ && keymap_.anyBound()) endTyping();
    return ok;
}

bool X11Keyboard::combinationReserved(KeySym keysym, const std::vector<KeySym>& modifiers) {
    if (!connection_.alive()) return false;
    Display* dpy = connection_.display();
    keymap_.readLayout();
    auto stroke = keymap_.strokeFor(keysym);
    if (!stroke || keymap_.isBound(stroke->code)) return false;
    unsigned mask = stroke->shift ? ShiftMask : 0;
    std::vector<KeyCode> codes;
    for (KeySym modifier : modifiers) {
        if (auto code = keymap_.strokeFor(modifier)) codes.push_back(code->code);
    }
    if (!codes.empty()) mask |= modifierMask(dpy, codes);
    // NOTE: X tells who holds a grab only by refusing a second one: the same grab, tried
    // for a moment, fails with BadAccess exactly when another client has it.
    ErrorTrap trap(connection_);
    XGrabKey(dpy, stroke->code, mask, connection_.root(), False, GrabModeAsync, GrabModeAsync);
    int error = trap.sync();
    if (error == 0) {
        XUngrabKey(dpy, stroke->code, mask, connection_.root());
        trap.sync();
    }
    return error == BadAccess;
}

void X11Keyboard::releaseAll() {
    if (!connection_.alive()) return;
    Display* dpy = connection_.display();
    if (held_) {
        Held held = *held_;
        held_.reset();
        releaseKeys(held);
    }
    keymap_.restoreMapping();
    lock_.release();
    XSync(dpy, False);
}

}  // namespace ch::platform::x11
