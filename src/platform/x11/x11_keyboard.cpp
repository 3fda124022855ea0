#include "platform/x11/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/diagnostics.h"
#include "platform/x11/x11_keysyms.h"

namespace ch::platform::x11 {
namespace {

// How long a bound character stays bound after its key events were sent. The receiving
// application reads the new mapping only when it handles the notification of the change,
// which comes just before the key events; if the mapping were put back before that moment,
// it would read the old one and type something else. Typing pauses at least 12 ms after
// every batch, so the mapping is back before a `type` command answers.
constexpr std::chrono::milliseconds kRestoreDelay{10};
// The same margin before a round rebinds codes that the round before used.
constexpr std::chrono::milliseconds kRebindDelay{10};
// With fewer spare codes than this, codes of rarely used keys from the top of the range are
// borrowed as well (never modifier keys); their rows are put back like the others.
constexpr std::size_t kMinSpareCodes = 4;

std::u32string decode(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        }
        // A carriage return and line feed make one line break, not two.
        if (c == U'\n' && !out.empty() && out.back() == U'\r') continue;
        out.push_back(c);
    }
    return out;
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

}  // namespace

KeySym KeyboardMap::at(int code, int index) const {
    if (code < minCode || code > maxCode || index >= width) return NoSymbol;
    return syms[static_cast<std::size_t>((code - minCode) * width + index)];
}

std::vector<KeySym> KeyboardMap::row(int code) const {
    auto begin = syms.begin() + (code - minCode) * width;
    return {begin, begin + width};
}

bool KeyboardMap::empty(int code) const {
    for (int i = 0; i < width; ++i) {
        if (at(code, i) != NoSymbol) return false;
    }
    return true;
}

// Where each keysym of one batch is typed: a key of the layout (first or shifted level), or a
// spare code bound to it. Built while walking the text, so that a round ends where the spare
// codes run out.
class X11Keyboard::Plan {
  public:
    Plan(KeyboardMap& map, const std::map<int, KeySym>& bound, const std::set<int>& modifiers,
         std::size_t spareLimit)
        : map_(map) {
        // The lowest code wins, and the first level before the shifted one.
        for (int level = 1; level >= 0; --level) {
            for (int code = map.maxCode; code >= map.minCode; --code) {
                KeySym keysym = map.at(code, level);
                if (keysym == NoSymbol) continue;
                byKeysym_[keysym] = {static_cast<KeyCode>(code), level == 1};
                if (char32_t c = characterOfKeysym(keysym)) {
                    byCharacter_[c] = {static_cast<KeyCode>(code), level == 1};
                }
            }
        }
        for (const auto& [code, keysym] : bound) spares_.push_back(code);
        for (int code = map.minCode; code <= map.maxCode; ++code) {
            if (map.empty(code) && !bound.contains(code)) spares_.push_back(code);
        }
        for (int code = map.maxCode; code >= map.minCode && spares_.size() < kMinSpareCodes;
             --code) {
            if (!map.empty(code) && !bound.contains(code) && !modifiers.contains(code)) {
                spares_.push_back(code);
            }
        }
        if (spares_.size() > spareLimit) spares_.resize(spareLimit);
    }

    // The key for the keysym, binding a spare code when needed; none when every spare code
    // is taken in this round already.
    std::optional<Stroke> strokeFor(KeySym keysym) {
        if (auto it = byKeysym_.find(keysym); it != byKeysym_.end()) return use(it->second);
        char32_t c = characterOfKeysym(keysym);
        if (c != 0) {
            if (auto it = byCharacter_.find(c); it != byCharacter_.end()) return use(it->second);
        }
        // An empty code first, so that characters bound for an earlier batch stay bound.
        auto free = std::find_if(spares_.begin(), spares_.end(), [&](int code) {
            return !used_.contains(code) && map_.empty(code);
        });
        if (free == spares_.end()) {
            free = std::find_if(spares_.begin(), spares_.end(),
                                [&](int code) { return !used_.contains(code); });
        }
        if (free != spares_.end()) {
            int code = *free;
            unbind(code);
            for (int i = 0; i < map_.width; ++i) {
                map_.syms[static_cast<std::size_t>((code - map_.minCode) * map_.width + i)] =
                    i < 2 ? keysym : NoSymbol;
            }
            Stroke stroke{static_cast<KeyCode>(code), false};
            byKeysym_[keysym] = stroke;
            if (c != 0) byCharacter_[c] = stroke;
            changed_.push_back(code);
            return use(stroke);
        }
        return std::nullopt;
    }

    // Starts a new round: the codes typed so far may be rebound.
    void nextRound() {
        used_.clear();
        changed_.clear();
    }
    const std::vector<int>& changed() const { return changed_; }
    std::optional<KeyCode> modifierCode(KeySym keysym) const {
        auto it = byKeysym_.find(keysym);
        if (it == byKeysym_.end() || it->second.shift) return std::nullopt;
        return it->second.code;
    }

  private:
    Stroke use(Stroke stroke) {
        used_.insert(stroke.code);
        return stroke;
    }
    // Forgets what the code typed before it is rebound.
    void unbind(int code) {
        for (int i = 0; i < 2; ++i) {
            KeySym old = map_.at(code, i);
            if (old == NoSymbol) continue;
            if (auto it = byKeysym_.find(old); it != byKeysym_.end() && it->second.code == code) {
                byKeysym_.erase(it);
            }
            char32_t c = characterOfKeysym(old);
            if (auto it = byCharacter_.find(c);
                it != byCharacter_.end() && it->second.code == code) {
                byCharacter_.erase(it);
            }
        }
    }

    KeyboardMap& map_;
    std::unordered_map<KeySym, Stroke> byKeysym_;
    std::unordered_map<char32_t, Stroke> byCharacter_;
    std::vector<int> spares_;
    std::set<int> used_;
    std::vector<int> changed_;
};

X11Keyboard::X11Keyboard(X11Connection& connection, MainLoop& loop)
    : connection_(connection), loop_(loop) {}

X11Keyboard::~X11Keyboard() {
    if (!bound_.empty() && connection_.alive()) restoreMapping();
}

KeyboardMap X11Keyboard::readMap() {
    KeyboardMap map;
    Display* dpy = connection_.display();
    XDisplayKeycodes(dpy, &map.minCode, &map.maxCode);
    int count = map.maxCode - map.minCode + 1;
    if (count <= 0) return map;
    int width = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(map.minCode), count, &width);
    if (syms == nullptr) return KeyboardMap{};
    // Two levels at least, so that a bound code can carry its keysym on both.
    map.width = std::max(width, 2);
    map.syms.assign(static_cast<std::size_t>(count) * map.width, NoSymbol);
    for (int code = 0; code < count; ++code) {
        for (int i = 0; i < width; ++i) {
            map.syms[static_cast<std::size_t>(code * map.width + i)] = syms[code * width + i];
        }
    }
    XFree(syms);
    return map;
}

void X11Keyboard::forgetOverwritten(const KeyboardMap& map) {
    // A code that someone else has changed since it was bound is theirs again.
    for (auto it = bound_.begin(); it != bound_.end();) {
        if (map.at(it->first, 0) != it->second) {
            original_.erase(it->first);
            it = bound_.erase(it);
        } else {
            ++it;
        }
    }
}

void X11Keyboard::writeRows(const KeyboardMap& map, std::vector<int> codes) {
    std::sort(codes.begin(), codes.end());
    // NOTE: one request per run of adjacent codes, never a span across other keys: rows
    // written through the core protocol are converted back to XKB, which gives those keys
    // extra groups and other types. The requests go out together, before the key events, so
    // an application reloads its keymap once for all of them.
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t j = i + 1;
        while (j < codes.size() && codes[j] == codes[j - 1] + 1) ++j;
        std::vector<KeySym> rows;
        for (std::size_t k = i; k < j; ++k) {
            auto row = map.row(codes[k]);
            rows.insert(rows.end(), row.begin(), row.end());
        }
        XChangeKeyboardMapping(connection_.display(), codes[i], map.width, rows.data(),
                               static_cast<int>(j - i));
        i = j;
    }
}

void X11Keyboard::fakeStroke(const Stroke& stroke, KeyCode shiftCode) {
    Display* dpy = connection_.display();
    bool shift = stroke.shift && shiftCode != 0;
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, stroke.code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, stroke.code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
}

bool X11Keyboard::typeText(std::u16string_view text) {
    for (char32_t c : decode(text)) {
        if (auto keysym = keysymForCharacter(c)) {
            pending_.push_back(*keysym);
        } else {
            diag("type: U+%04X has no keysym and is left out", static_cast<unsigned>(c));
        }
    }
    // A round still waiting takes the new text after its own.
    if (roundWaiting_ || pending_.empty()) return true;
    return sendRound(/*scheduleNext=*/true);
}

bool X11Keyboard::sendRound(bool scheduleNext) {
    ErrorTrap trap(connection_);
    Display* dpy = connection_.display();
    KeyboardMap map = readMap();
    if (map.width == 0) {
        pending_.clear();
        return false;
    }
    forgetOverwritten(map);
    Plan plan(map, bound_, modifierCodes(dpy), spareLimit_);
    KeyCode shiftCode = plan.modifierCode(XK_Shift_L).value_or(0);

    // A Caps Lock left on would change the case of letters, on bound codes too (where shift
    // does not undo it), so it is released around the keys and locked again after them. The
    // events carry the state they were made in, so the application sees exactly that.
    XkbStateRec state{};
    bool capsLocked =
        XkbGetState(dpy, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;

    std::vector<Stroke> strokes;
    while (!pending_.empty()) {
        KeySym keysym = pending_.front();
        auto stroke = plan.strokeFor(keysym);
        if (!stroke) break;
        strokes.push_back(*stroke);
        pending_.pop_front();
    }
    if (strokes.empty()) {
        diag("type: no key code is free to bind");
        pending_.clear();
        return false;
    }
    if (!plan.changed().empty()) {
        KeyboardMap before = readMap();
        for (int code : plan.changed()) {
            original_.try_emplace(code, before.row(code));
            bound_[code] = map.at(code, 0);
        }
        writeRows(map, plan.changed());
        ++bindCount_;
    }
    // NOTE: the change's notification is queued for every client before the key events that
    // follow on this connection, so the application reads the new mapping before it
    // translates them.
    if (capsLocked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
    for (const auto& stroke : strokes) fakeStroke(stroke, shiftCode);
    if (capsLocked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
    int error = trap.sync();
    if (error != 0) diag("type: the server refused a request (%s)", trap.describe(error).c_str());

    if (!pending_.empty() && scheduleNext) {
        // More distinct characters than spare codes: the next round rebinds codes this one
        // used, once the application has had time to read the mapping it needs now. The wait
        // runs on the main loop, which keeps serving meanwhile.
        roundWaiting_ = true;
        std::weak_ptr<int> alive = alive_;
        loop_.addTimer(kRebindDelay, [this, alive] {
            if (alive.expired()) return;
            roundWaiting_ = false;
            if (!pending_.empty()) sendRound(true);
        });
    } else if (!bound_.empty()) {
        scheduleRestore();
    }
    return error == 0 && connection_.alive();
}

void X11Keyboard::flushText() {
    while (!pending_.empty()) {
        XSync(connection_.display(), False);
        std::this_thread::sleep_for(kRebindDelay);
        if (!sendRound(/*scheduleNext=*/false)) break;
    }
}

bool X11Keyboard::key(KeySym keysym, const std::vector<KeySym>& modifiers, bool down) {
    // Text still waiting for a round goes first, so that keys keep their order.
    flushText();
    ErrorTrap trap(connection_);
    Display* dpy = connection_.display();
    if (!down && held_ && held_->keysym == keysym) {
        // The release goes to the codes the press used, even if the mapping changed since.
        Held held = *held_;
        held_.reset();
        XTestFakeKeyEvent(dpy, held.stroke.code, False, CurrentTime);
        for (auto it = held.modifiers.rbegin(); it != held.modifiers.rend(); ++it) {
            XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
        }
        return trap.sync() == 0 && connection_.alive();
    }

    KeyboardMap map = readMap();
    if (map.width == 0) return false;
    forgetOverwritten(map);
    Plan plan(map, bound_, modifierCodes(dpy), spareLimit_);
    Held held;
    held.keysym = keysym;
    for (KeySym modifier : modifiers) {
        if (auto code = plan.modifierCode(modifier)) {
            held.modifiers.push_back(*code);
        } else {
            diag("key: the layout has no key for modifier 0x%lx", modifier);
        }
    }
    auto stroke = plan.strokeFor(keysym);
    if (!stroke) return false;
    held.stroke = *stroke;
    // A keysym on the shifted level needs shift held as well, unless it is already.
    KeyCode shiftCode = plan.modifierCode(XK_Shift_L).value_or(0);
    if (stroke->shift && shiftCode != 0 &&
        std::find(held.modifiers.begin(), held.modifiers.end(), shiftCode) ==
            held.modifiers.end()) {
        held.modifiers.push_back(shiftCode);
    }
    if (!plan.changed().empty()) {
        KeyboardMap before = readMap();
        for (int code : plan.changed()) {
            original_.try_emplace(code, before.row(code));
            bound_[code] = keysym;
        }
        writeRows(map, plan.changed());
        ++bindCount_;
    }
    if (down) {
        for (KeyCode code : held.modifiers) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, held.stroke.code, True, CurrentTime);
        held_ = held;
    } else {
        // A release without its press: release the key and the modifiers all the same.
        XTestFakeKeyEvent(dpy, held.stroke.code, False, CurrentTime);
        for (auto it = held.modifiers.rbegin(); it != held.modifiers.rend(); ++it) {
            XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
        }
    }
    int error = trap.sync();
    if (!bound_.empty()) scheduleRestore();
    return error == 0 && connection_.alive();
}

void X11Keyboard::scheduleRestore() {
    uint64_t generation = ++generation_;
    std::weak_ptr<int> alive = alive_;
    loop_.addTimer(kRestoreDelay, [this, alive, generation] {
        // A later batch reschedules; only the last one restores.
        if (alive.expired() || generation != generation_) return;
        // A key still held, or text still waiting, keeps the bindings.
        if (held_ || roundWaiting_) {
            scheduleRestore();
            return;
        }
        restoreMapping();
    });
}

void X11Keyboard::restoreMapping() {
    if (bound_.empty() || !connection_.alive()) return;
    ErrorTrap trap(connection_);
    KeyboardMap map = readMap();
    if (map.width == 0) return;
    forgetOverwritten(map);
    std::vector<int> codes;
    for (const auto& [code, keysym] : bound_) {
        const auto& row = original_[code];
        for (int i = 0; i < map.width; ++i) {
            map.syms[static_cast<std::size_t>((code - map.minCode) * map.width + i)] =
                i < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(i)] : NoSymbol;
        }
        codes.push_back(code);
    }
    writeRows(map, codes);
    bound_.clear();
    original_.clear();
    if (int error = trap.sync()) {
        diag("could not restore the keyboard mapping (%s)", trap.describe(error).c_str());
    }
}

}  // namespace ch::platform::x11
