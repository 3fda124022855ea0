// hold: a key combination pressed, held for a while and released. The wait lets the main loop
// serve Stop, which lets go of the key at once.

#include <algorithm>
#include <chrono>
#include <variant>

#include "input/key_combination.h"
#include "input/key_events.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"
#include "policy/readers.h"

namespace ch::command {

namespace {
// The wait is cut into slices so that a Stop ends the request soon after it let go.
constexpr int64_t kSliceMs = 20;
}  // namespace

platform::Task<Json> hold(HelperState& state, const Json& request, const AllowList& allowed) {
    const KeyCombination keys = readKeyCombination(request, state.keyTable);
    const int64_t ms = integer(request, descriptor::hold::kMs);

    const platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/true, &keys.names);
    auto& events = *state.desktop.events;
    refuseReservedCombination(state.desktop, keys.key, keys.modifiers);
    // The modifiers as `key` sends them: with the main key's events.
    auto [press, release] = keyEvents(events, state.source.get(), keys.key, keys.modifiers);
    state.releaseHeldKey();
    postKeyEvent(state, allowed, target, press);
    state.heldKey = HelperState::Held{std::move(release), target.pid};

    // Where the platform leaves repeating to the helper, each repeat goes only to the
    // application still in front, and never into a password field. On X11 the server would
    // repeat the held key into whatever has the keyboard by then, a window that opened
    // during the hold included: its repeat is off while the helper holds it. Once a check
    // fails, every key is let go and the request fails with the reason.
    const std::optional<platform::KeyRepeat> repeat = events.keyRepeat();
    std::chrono::nanoseconds held{0};
    std::chrono::nanoseconds nextRepeat = repeat ? repeat->delay : std::chrono::nanoseconds::max();
    for (int64_t left = ms; left > 0 && state.heldKey; left -= kSliceMs) {
        const std::chrono::milliseconds slice(std::min(left, kSliceMs));
        co_await platform::sleepFor(*state.desktop.loop, slice);
        held += slice;
        if (!repeat || !state.heldKey || held < nextRepeat) continue;
        platform::MadeEvent again = press;
        std::get<platform::KeyInput>(again.input).autorepeat = true;
        try {
            if ((co_await keyboardTargetAgain(state, allowed, &keys.names)).pid != target.pid) {
                throw outsideAllowedArea();
            }
            // Checked again as it is sent, where keys go to whatever has the keyboard.
            postKeyEvent(state, allowed, target, again);
        } catch (...) {
            state.releaseHeldKey();
            throw;
        }
        nextRepeat = held + std::max(repeat->interval, std::chrono::nanoseconds(1));
    }
    // Stop let go of the key already.
    requireNotStopped(state);
    state.releaseHeldKey();
    co_return Json{{"ok", true}};
}

}  // namespace ch::command
