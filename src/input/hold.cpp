// hold: a key combination pressed, held for a while and released. The wait lets the main loop
// serve Stop, which lets go of the key at once.

#include <algorithm>
#include <chrono>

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
    const KeyCombination keys = readKeyCombination(request, state.keyCodes);
    const int64_t ms = integer(request, "ms", 500, 1, 10000);

    const platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/true, &keys.names);
    auto& events = *state.desktop.events;
    refuseReservedCombination(events, keys.keyCode, keys.flags);
    auto [press, release] = keyEvents(events, state.source.get(), keys.keyCode);
    // The modifiers as `key` sends them: flags on the main key's events.
    press.flags = keys.flags;
    release.flags = keys.flags;
    state.releaseHeldKey();
    events.postToPid(target.pid, press);
    state.heldKey = HelperState::Held{std::move(release), target.pid};

    for (int64_t left = ms; left > 0 && state.heldKey; left -= kSliceMs) {
        co_await platform::sleepFor(*state.desktop.loop,
                                    std::chrono::milliseconds(std::min(left, kSliceMs)));
    }
    // Stop let go of the key already.
    requireNotStopped(state);
    state.releaseHeldKey();
    co_return Json{{"ok", true}};
}

}  // namespace ch::command
