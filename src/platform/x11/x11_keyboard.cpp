#include "platform/x11/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <climits>
#include <set>

#include "platform/diagnostics.h"
#include "platform/x11/x11_keysyms.h"

namespace ch::platform::x11 {
namespace {

// How long a settle waits for the application's answer before going on without it: an
// application that is busy for longer has not lost the events, it reads them late.
constexpr std::chrono::milliseconds kSettleLimit{1000};
constexpr std::chrono::milliseconds kSettlePoll{1};
// Without a client that answers pings, this long is taken as enough to read a batch.
constexpr std::chrono::milliseconds kSettleWithoutPing{50};
// Marks the helper's own pings, so that the window manager's are never taken for them.
constexpr long kPingMark = 0x43484b42;
// A selection that one helper on the display owns while it types or has keys bound: two
// helpers binding the same spare codes would type each other's characters.
constexpr const char* kLockSelection = "_COMPUTER_HELPER_KEYBOARD_LOCK";

// Calls `fn(character, units)` for each character of the text; a carriage return and line
// feed make one line break of two units.
template <class Fn>
void forEachCharacter(std::u16string_view text, Fn fn) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        std::size_t units = 1;
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            units = 2;
        } else if (c == U'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            units = 2;
        }
        if (!fn(c, units)) return;
        i += units;
    }
}

std::set<int> modifierCodes(Display* dpy) {
    std::set<int> codes;
    XModifierKeymap* modmap = XGetModifierMapping(dpy);
    if (modmap == nullptr) return codes;
    for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
        if (modmap->modifiermap[i] != 0) codes.insert(modmap->modifiermap[i]);
    }
    XFreeModifiermap(modmap);
    return codes;
}

// The modifier bits that these key codes set, read from one modifier mapping.
unsigned modifierMask(Display* dpy, const std::vector<KeyCode>& codes) {
    unsigned mask = 0;
    XModifierKeymap* modmap = XGetModifierMapping(dpy);
    if (modmap == nullptr) return 0;
    for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
        if (std::find(codes.begin(), codes.end(), modmap->modifiermap[i]) != codes.end()) {
            mask |= 1u << (i / modmap->max_keypermod);
        }
    }
    XFreeModifiermap(modmap);
    return mask;
}

bool isLockKey(KeySym keysym) {
    return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock ||
           keysym == XK_Scroll_Lock;
}

KeyboardMap readKeyboardMap(Display* dpy) {
    KeyboardMap map;
    XDisplayKeycodes(dpy, &map.minCode, &map.maxCode);
    int count = map.maxCode - map.minCode + 1;
    if (count <= 0) return KeyboardMap{};
    int width = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(map.minCode), count, &width);
    if (syms == nullptr) return KeyboardMap{};
    map.width = width;
    map.syms.assign(syms, syms + static_cast<std::ptrdiff_t>(count) * width);
    XFree(syms);
    return map;
}

}  // namespace

KeySym KeyboardMap::at(int code, int index) const {
    if (code < minCode || code > maxCode || index >= width) return NoSymbol;
    return syms[static_cast<std::size_t>((code - minCode) * width + index)];
}

bool KeyboardMap::empty(int code) const {
    for (int i = 0; i < width; ++i) {
        if (at(code, i) != NoSymbol) return false;
    }
    return true;
}

X11Keyboard::X11Keyboard(X11Connection& connection, MainLoop& loop)
    : connection_(connection), loop_(loop), record_(connection) {}

X11Keyboard::~X11Keyboard() {
    if (connection_.alive()) releaseAll();
    if (pingDisplay_ != nullptr) XCloseDisplay(pingDisplay_);
}

// ---- The layout ---------------------------------------------------------------------------

void X11Keyboard::readLayout() {
    Display* dpy = connection_.display();
    KeyboardMap map = readKeyboardMap(dpy);
    byKeysym_.clear();
    byCharacter_.clear();
    spares_.clear();
    if (map.width == 0) return;
    // A code that someone else has changed since it was bound is theirs again.
    for (auto it = bound_.begin(); it != bound_.end();) {
        if (map.at(it->first, 0) != it->second) {
            record_.unbind(it->first);
            original_.erase(it->first);
            it = bound_.erase(it);
        } else {
            ++it;
        }
    }
    // The lowest code wins, and the first level before the shifted one.
    for (int level = 1; level >= 0; --level) {
        for (int code = map.maxCode; code >= map.minCode; --code) {
            if (bound_.contains(code)) continue;
            KeySym keysym = map.at(code, level);
            if (keysym == NoSymbol) continue;
            byKeysym_[keysym] = {static_cast<KeyCode>(code), level == 1};
            if (char32_t c = characterOfKeysym(keysym)) {
                byCharacter_[c] = {static_cast<KeyCode>(code), level == 1};
            }
        }
    }
    for (const auto& [code, keysym] : bound_) spares_.push_back(code);
    for (int code = map.minCode; code <= map.maxCode; ++code) {
        if (map.empty(code) && !bound_.contains(code)) spares_.push_back(code);
    }
    if (spares_.size() > spareLimit_) spares_.resize(spareLimit_);
}

std::optional<X11Keyboard::Stroke> X11Keyboard::strokeFor(KeySym keysym) const {
    if (auto it = byKeysym_.find(keysym); it != byKeysym_.end()) return it->second;
    if (char32_t c = characterOfKeysym(keysym)) {
        if (auto it = byCharacter_.find(c); it != byCharacter_.end()) return it->second;
    }
    for (const auto& [code, bound] : bound_) {
        if (bound == keysym) return Stroke{static_cast<KeyCode>(code), false};
    }
    return std::nullopt;
}

// ---- Bindings -----------------------------------------------------------------------------

void X11Keyboard::bindFor(std::u16string_view text, bool reuse) {
    readLayout();
    // The keysyms that no key types, in the order the text first needs them, as many as
    // there are spare codes.
    std::vector<KeySym> wanted;
    forEachCharacter(text, [&](char32_t c, std::size_t) {
        auto keysym = keysymForCharacter(c);
        if (!keysym) return true;
        bool inLayout = byKeysym_.contains(*keysym) || byCharacter_.contains(c);
        if (!inLayout && std::find(wanted.begin(), wanted.end(), *keysym) == wanted.end()) {
            wanted.push_back(*keysym);
        }
        return wanted.size() < spares_.size();
    });
    std::vector<int> available;
    for (int code : spares_) {
        auto it = bound_.find(code);
        if (it == bound_.end()) {
            available.push_back(code);
        } else if (reuse && std::find(wanted.begin(), wanted.end(), it->second) == wanted.end()) {
            available.push_back(code);
        }
    }
    std::vector<std::pair<int, KeySym>> bindings;
    for (KeySym keysym : wanted) {
        if (strokeFor(keysym)) continue;
        if (bindings.size() == available.size()) break;
        bindings.emplace_back(available[bindings.size()], keysym);
    }
    if (!bindings.empty() && !writeBindings(bindings)) diag("type: the key codes were not bound");
}

// NOTE: one XKB request for all the codes: each mapping change makes every client reload
// its keymap and the window manager grab its shortcuts anew, so changes one by one pile up
// work that holds back every later event. XKB also keeps the keys in between exactly as
// they are, which rows written through the core protocol would not.
bool X11Keyboard::writeBindings(const std::vector<std::pair<int, KeySym>>& bindings) {
    Display* dpy = connection_.display();
    ErrorTrap trap(connection_);
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr) return false;
    XkbMapChangesRec changes{};
    int lo = INT_MAX, hi = INT_MIN;
    std::map<int, BoundKey> recorded;
    for (const auto& [code, keysym] : bindings) {
        if (!original_.contains(code)) {
            SavedKey saved;
            saved.groups = std::min(XkbKeyNumGroups(xkb, code), 4);
            for (int g = 0; g < saved.groups; ++g) {
                saved.types[g] = xkb->map->key_sym_map[code].kt_index[g];
            }
            KeySym* syms = XkbKeySymsPtr(xkb, code);
            saved.syms.assign(syms, syms + XkbKeyNumSyms(xkb, code));
            original_[code] = std::move(saved);
        }
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex,
                                      XkbOneLevelIndex};
        if (XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes) != Success) continue;
        KeySym* syms = XkbResizeKeySyms(xkb, code, 1);
        if (syms == nullptr) continue;
        syms[0] = keysym;
        bound_[code] = keysym;
        const SavedKey& saved = original_[code];
        recorded[code] = {keysym,
                          saved.groups,
                          {saved.types[0], saved.types[1], saved.types[2], saved.types[3]},
                          saved.syms};
        lo = std::min(lo, code);
        hi = std::max(hi, code);
    }
    bool ok = false;
    if (lo <= hi) {
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(lo);
        changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
        record_.bind(recorded);  // before the change goes out
        ok = XkbChangeMap(dpy, xkb, &changes) != False;
        ++bindCount_;
    }
    XkbFreeKeyboard(xkb, 0, True);
    int error = trap.sync();
    if (error != 0) diag("keyboard: binding failed (%s)", trap.describe(error).c_str());
    return ok && error == 0;
}

void X11Keyboard::restoreMapping() {
    if (bound_.empty() || !connection_.alive()) return;
    ErrorTrap trap(connection_);
    std::map<int, BoundKey> binds;
    for (const auto& [code, keysym] : bound_) {
        const SavedKey& saved = original_[code];
        BoundKey& bind = binds[code];
        bind.keysym = keysym;
        bind.groups = saved.groups;
        std::copy(std::begin(saved.types), std::end(saved.types), std::begin(bind.types));
        bind.syms = saved.syms;
    }
    restoreBindings(connection_.display(), binds);
    for (const auto& [code, keysym] : bound_) record_.unbind(code);
    record_.flush();
    bound_.clear();
    original_.clear();
    if (int error = trap.sync()) {
        diag("could not restore the keyboard mapping (%s)", trap.describe(error).c_str());
    }
}

// ---- The lock -----------------------------------------------------------------------------

bool X11Keyboard::acquireLock() {
    if (lockHeld_) return true;
    Display* dpy = connection_.display();
    if (lockWindow_ == 0) {
        XSetWindowAttributes attributes{};
        lockWindow_ = XCreateWindow(dpy, connection_.root(), -1, -1, 1, 1, 0, 0, InputOnly,
                                    CopyFromParent, 0, &attributes);
    }
    Atom lock = connection_.atom(kLockSelection);
    // Under a server grab, so that two helpers never both see the lock free.
    XGrabServer(dpy);
    Window owner = XGetSelectionOwner(dpy, lock);
    if (owner == None) XSetSelectionOwner(dpy, lock, lockWindow_, CurrentTime);
    XUngrabServer(dpy);
    XFlush(dpy);
    lockHeld_ = owner == None || owner == lockWindow_;
    return lockHeld_;
}

void X11Keyboard::releaseLock() {
    if (!lockHeld_) return;
    lockHeld_ = false;
    if (!connection_.alive()) return;
    XSetSelectionOwner(connection_.display(), connection_.atom(kLockSelection), None, CurrentTime);
    XFlush(connection_.display());
}

// ---- Typing sessions ----------------------------------------------------------------------

bool X11Keyboard::beginTyping(std::u16string_view text) {
    if (!connection_.alive()) return true;
    if (!acquireLock()) return false;
    // A restore still waiting from the request before is not needed: its codes stay bound.
    ++restoreGeneration_;
    inSession_ = true;
    bindFor(text, /*reuse=*/false);
    return true;
}

std::size_t X11Keyboard::typingRoom(std::u16string_view text) {
    std::size_t room = 0;
    forEachCharacter(text, [&](char32_t c, std::size_t units) {
        auto keysym = keysymForCharacter(c);
        if (keysym && !strokeFor(*keysym)) return false;
        room += units;
        return true;
    });
    return room;
}

bool X11Keyboard::typesExactly(std::u16string_view text) {
    if (!connection_.alive()) return true;
    readLayout();
    bool exact = true;
    forEachCharacter(text, [&](char32_t c, std::size_t) {
        auto keysym = keysymForCharacter(c);
        exact = keysym && (strokeFor(*keysym) || !spares_.empty());
        return exact;
    });
    return exact;
}

void X11Keyboard::prepareTyping(std::u16string_view rest) {
    if (!connection_.alive()) return;
    bindFor(rest, /*reuse=*/true);
}

void X11Keyboard::endTyping() {
    inSession_ = false;
    uint64_t generation = ++restoreGeneration_;
    if (bound_.empty()) {
        if (!held_) releaseLock();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    // Put back once the application has read the text: earlier, it would translate the last
    // characters with the old mapping.
    settle([this, alive, generation] {
        if (alive.expired() || generation != restoreGeneration_ || inSession_ || held_) return;
        restoreMapping();
        releaseLock();
    });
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
    if (!inSession_) bindFor(text, /*reuse=*/true);
    ErrorTrap trap(connection_);
    Display* dpy = connection_.display();
    KeyCode shiftCode = 0;
    if (auto shift = strokeFor(XK_Shift_L); shift && !shift->shift) shiftCode = shift->code;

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
        auto stroke = keysym ? strokeFor(*keysym) : std::nullopt;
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
    if (!inSession_ && !bound_.empty()) endTyping();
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
        if (!inSession_ && !bound_.empty()) endTyping();
        return ok;
    }

    readLayout();
    auto stroke = strokeFor(keysym);
    if (!stroke) {
        // A keysym that no key of the layout has: bind a spare code for it.
        std::vector<std::pair<int, KeySym>> binding;
        for (int code : spares_) {
            if (!bound_.contains(code)) {
                binding.emplace_back(code, keysym);
                break;
            }
        }
        if (binding.empty() || !writeBindings(binding)) return false;
        stroke = strokeFor(keysym);
        if (!stroke) return false;
    }
    Held held;
    held.keysym = keysym;
    held.stroke = *stroke;
    for (KeySym modifier : modifiers) {
        auto code = strokeFor(modifier);
        if (code && !code->shift) {
            held.modifiers.push_back(code->code);
        } else {
            diag("key: the layout has no key for modifier 0x%lx", modifier);
        }
    }
    // A keysym on the shifted level needs shift held as well, unless it is already.
    auto shift = strokeFor(XK_Shift_L);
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
    if (!inSession_ && !bound_.empty()) endTyping();
    return ok;
}

bool X11Keyboard::combinationReserved(KeySym keysym, const std::vector<KeySym>& modifiers) {
    if (!connection_.alive()) return false;
    Display* dpy = connection_.display();
    readLayout();
    auto stroke = strokeFor(keysym);
    if (!stroke || bound_.contains(stroke->code)) return false;
    unsigned mask = stroke->shift ? ShiftMask : 0;
    std::vector<KeyCode> codes;
    for (KeySym modifier : modifiers) {
        if (auto code = strokeFor(modifier)) codes.push_back(code->code);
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
    restoreMapping();
    releaseLock();
    XSync(dpy, False);
}

// ---- Settling -----------------------------------------------------------------------------

Window X11Keyboard::pingTarget() {
    Display* dpy = connection_.display();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    Atom ping = connection_.atom("_NET_WM_PING");
    // The focus may sit on a child of the client's top-level window.
    for (Window w = focus; w != None && w != PointerRoot && w != connection_.root();) {
        if (auto protocols = readAtoms(connection_, w, "WM_PROTOCOLS")) {
            if (std::find(protocols->begin(), protocols->end(), ping) != protocols->end()) {
                return w;
            }
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) break;
        if (children != nullptr) XFree(children);
        w = parent;
    }
    return 0;
}

// NOTE: a client answers a ping when its event loop reaches it, and the server queues it
// after the key events sent before it: the answer proves the client has handled them.
void X11Keyboard::settle(std::function<void()> done) {
    if (!connection_.alive()) {
        loop_.post(std::move(done));
        return;
    }
    ErrorTrap trap(connection_);
    XSync(connection_.display(), False);
    Window target = pingTarget();
    trap.sync();
    if (target != 0 && pingDisplay_ == nullptr) {
        pingDisplay_ = XOpenDisplay(DisplayString(connection_.display()));
        if (pingDisplay_ != nullptr) {
            // Answers come to the root window with substructure-notify (GTK) or structure-notify
            // (Qt) in their mask: both are selected so that either is seen.
            XSelectInput(pingDisplay_, DefaultRootWindow(pingDisplay_),
                         SubstructureNotifyMask | StructureNotifyMask);
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            pingClock_ = XCreateWindow(pingDisplay_, DefaultRootWindow(pingDisplay_), -1, -1, 1, 1,
                                       0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
        }
    }
    if (target == 0 || pingDisplay_ == nullptr) {
        loop_.addTimer(kSettleWithoutPing, std::move(done));
        return;
    }
    uint64_t serial = ++pingSerial_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(pingDisplay_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(pingDisplay_, "_NET_WM_PING", False));
    // NOTE: the second field is a timestamp, which clients and the window manager that sees
    // the answer may take for the server's time: a real one, read from a property change on
    // a window of our own. The helper's own number rides in the last field, which answers
    // carry back unchanged.
    Atom clock = XInternAtom(pingDisplay_, "_COMPUTER_HELPER_TIME", False);
    XChangeProperty(pingDisplay_, pingClock_, clock, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    XEvent changed{};
    XWindowEvent(pingDisplay_, pingClock_, PropertyChangeMask, &changed);
    event.xclient.data.l[1] = static_cast<long>(changed.xproperty.time);
    event.xclient.data.l[2] = static_cast<long>(target);
    event.xclient.data.l[3] = kPingMark;
    event.xclient.data.l[4] = static_cast<long>(serial & 0x7fffffff);
    XSendEvent(pingDisplay_, target, False, NoEventMask, &event);
    XFlush(pingDisplay_);
    pollPing(serial, Clock::now() + kSettleLimit, std::move(done));
}

void X11Keyboard::pollPing(uint64_t serial, Clock::time_point deadline,
                           std::function<void()> done) {
    Atom protocols = XInternAtom(pingDisplay_, "WM_PROTOCOLS", True);
    while (XPending(pingDisplay_) > 0) {
        XEvent event;
        XNextEvent(pingDisplay_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            event.xclient.data.l[3] == kPingMark &&
            event.xclient.data.l[4] == static_cast<long>(serial & 0x7fffffff)) {
            done();
            return;
        }
    }
    if (Clock::now() >= deadline) {
        diag("keyboard: no answer to a ping within %lld ms",
             static_cast<long long>(kSettleLimit.count()));
        done();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    loop_.addTimer(kSettlePoll, [this, alive, serial, deadline, done = std::move(done)]() mutable {
        if (alive.expired()) return;
        pollPing(serial, deadline, std::move(done));
    });
}

}  // namespace ch::platform::x11
