/*
 * Finds which key code types a keysym and lends unused codes to keysyms that the layout lacks.
 * Reading the layout rebuilds the lookup tables and the list of spare codes, and the binding calls
 * pick from that list, so their choice is as fresh as the last read. Each code's original row is
 * saved before its first change and travels with the binding into the held-input record. Restoring
 * builds its request from those saved rows and then forgets both bindings and originals.
 */
#include "platform/x11/x11_keymap.h"

#include <X11/XKBlib.h>

#include <algorithm>
#include <climits>

#include "platform/diagnostics.h"
#include "platform/x11/x11_keysyms.h"
#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {
namespace {

KeyboardMap readKeyboardMap(Display* dpy) {
    KeyboardMap map;
    XDisplayKeycodes(dpy, &map.minCode, &map.maxCode);
    // Both ends count: codes 8 to 255 give 248 rows.
    int count = map.maxCode - map.minCode + 1;
    // A failed read returns a map of width 0, which readLayout takes as its sign to stop.
    if (count <= 0) return KeyboardMap{};
    int width = 0;
    const XOwned<KeySym> syms(
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(map.minCode), count, &width));
    if (!syms) return KeyboardMap{};
    map.width = width;
    map.syms.assign(syms.get(), syms.get() + static_cast<std::ptrdiff_t>(count) * width);
    return map;
}

}  // namespace

KeySym KeyboardMap::at(int code, int index) const {
    if (code < minCode || code > maxCode || index >= width) return NoSymbol;
    // One row of width keysyms per code: with minCode 8 and width 4, code 10 at index 1 is element
    // 2 * 4 + 1 = 9.
    return syms[static_cast<std::size_t>((code - minCode) * width + index)];
}

bool KeyboardMap::empty(int code) const {
    for (int i = 0; i < width; ++i) {
        if (at(code, i) != NoSymbol) return false;
    }
    return true;
}

// ---- The layout ---------------------------------------------------------------------------

void KeymapBindings::readLayout() {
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
            // The saved row goes too, so that restoreMapping does not overwrite the other client's
            // change.
            original_.erase(it->first);
            it = bound_.erase(it);
        } else {
            ++it;
        }
    }
    // The lowest code wins, and the first level before the shifted one.
    for (int level = 1; level >= 0; --level) {
        // Both loops run downwards and a later write replaces an earlier one: a keysym on code 50
        // unshifted and on codes 38 and 40 shifted ends as code 50 without shift.
        for (int code = map.maxCode; code >= map.minCode; --code) {
            // Bound codes stay out of the layout tables; strokeFor finds them through bound_
            // instead, and bindFor can tell them from real keys.
            if (bound_.contains(code)) continue;
            KeySym keysym = map.at(code, level);
            if (keysym == NoSymbol) continue;
            byKeysym_[keysym] = {static_cast<KeyCode>(code), level == 1};
            if (char32_t c = characterOfKeysym(keysym)) {
                byCharacter_[c] = {static_cast<KeyCode>(code), level == 1};
            }
        }
    }
    // Bound codes come first, so that the limit below cuts off empty codes before codes already in
    // use.
    for (const auto& [code, keysym] : bound_) spares_.push_back(code);
    for (int code = map.minCode; code <= map.maxCode; ++code) {
        if (map.empty(code) && !bound_.contains(code)) spares_.push_back(code);
    }
    if (spares_.size() > spareLimit_) spares_.resize(spareLimit_);
}

// Tries the exact keysym, then a layout key whose keysym stands for the same character, and last
// the bound codes. Those need no shift, since writeBindings gives them a single level.
std::optional<Stroke> KeymapBindings::strokeFor(KeySym keysym) const {
    if (auto it = byKeysym_.find(keysym); it != byKeysym_.end()) return it->second;
    if (char32_t c = characterOfKeysym(keysym)) {
        if (auto it = byCharacter_.find(c); it != byCharacter_.end()) return it->second;
    }
    for (const auto& [code, bound] : bound_) {
        if (bound == keysym) return Stroke{static_cast<KeyCode>(code), false};
    }
    return std::nullopt;
}

void KeymapBindings::bindFor(std::u16string_view text, bool reuse) {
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
        // Returning false ends the walk. Keysyms already bound count here as well, because each of
        // them occupies a spare: with 3 spares, the first 3 distinct missing keysyms are kept.
        return wanted.size() < spares_.size();
    });
    std::vector<int> available;
    for (int code : spares_) {
        // Without reuse, a bound code keeps its keysym whatever the text needs. With reuse, it is
        // given up only when this text does not want that keysym.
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
        // Keysyms beyond the free codes stay unbound, and typingRoom then stops at their first
        // character. With 3 spares of which 2 are bound and kept, only the first new keysym gets a
        // code.
        if (bindings.size() == available.size()) break;
        bindings.emplace_back(available[bindings.size()], keysym);
    }
    if (!bindings.empty() && !writeBindings(bindings)) diag("type: the key codes were not bound");
}

// Takes only a code that carries no binding yet, so earlier bindings survive; false when each
// spare is in use. The caller reads the layout first.
bool KeymapBindings::bindSpare(KeySym keysym) {
    for (int code : spares_) {
        if (!bound_.contains(code)) return writeBindings({{code, keysym}});
    }
    return false;
}

// NOTE: one XKB request for all the codes: each mapping change makes every client reload
// its keymap and the window manager grab its shortcuts anew, so changes one by one pile up
// work that holds back every later event. XKB also keeps the keys in between exactly as
// they are, which rows written through the core protocol would not.
bool KeymapBindings::writeBindings(const std::vector<std::pair<int, KeySym>>& bindings) {
    Display* dpy = connection_.display();
    ErrorTrap trap(connection_);
    XkbDescOwner owner(XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!owner) return false;
    XkbDescPtr xkb = owner.get();
    XkbMapChangesRec changes{};
    int lo = INT_MAX, hi = INT_MIN;
    std::map<int, BoundKey> recorded;
    for (const auto& [code, keysym] : bindings) {
        // Saved once only: when a code is bound again, its row in the fetched map already holds
        // our earlier keysym, not the original.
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
        // A one-level type has no shifted level, so the key gives the same keysym whichever
        // modifiers are down.
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex,
                                      XkbOneLevelIndex};
        if (XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes) != Success) continue;
        // Resizing may move the symbols within the map, so the pointer is taken from its result
        // and not kept from before.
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
        // The request covers one unbroken range: binding codes 200 and 205 sends first 200 and
        // count 6, with 201 to 204 as they were fetched.
        changes.first_key_sym = static_cast<KeyCode>(lo);
        changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
        record_.bind(recorded);  // before the change goes out
        ok = XkbChangeMap(dpy, xkb, &changes) != False;
        ++bindCount_;
    }
    owner.reset();
    int error = trap.sync();
    if (error != 0) diag("keyboard: binding failed (%s)", trap.describe(error).c_str());
    // The result of XkbChangeMap does not show a refusal by the server; that arrives later as an X
    // error, which the sync collects.
    return ok && error == 0;
}

void KeymapBindings::restoreMapping() {
    if (bound_.empty() || !connection_.alive()) return;
    ErrorTrap trap(connection_);
    std::map<int, BoundKey> binds;
    for (const auto& [code, keysym] : bound_) {
        // The entry exists for each bound code: writeBindings saves the row before it adds the
        // code to bound_, and readLayout drops the two together.
        const SavedKey& saved = original_[code];
        BoundKey& bind = binds[code];
        bind.keysym = keysym;
        bind.groups = saved.groups;
        std::copy(std::begin(saved.types), std::end(saved.types), std::begin(bind.types));
        bind.syms = saved.syms;
    }
    restoreBindings(connection_.display(), binds);
    // The record lets go of the codes only after restoreBindings has run, so a helper that ends
    // before then still leaves them listed for undoing.
    for (const auto& [code, keysym] : bound_) record_.unbind(code);
    record_.flush();
    bound_.clear();
    original_.clear();
    if (int error = trap.sync()) {
        diag("could not restore the keyboard mapping (%s)", trap.describe(error).c_str());
    }
}

}  // namespace ch::platform::x11
