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
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    const KeyCombination keys = readKeyCombination(request, state.keyCodes);
    const int64_t ms = integer(request, "ms", 500, 1, 10000);

    platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/true, &keys.names);
    auto& events = *state.desktop.events;
    refuseReservedCombination(events, keys.keyCode, keys.flags);
    auto [press, release] = keyEvents(events, state.source.get(), keys.keyCode);
    // The modifiers as `key` sends them: flags on the main key's events.
    press.flags = keys.flags;
    release.flags = keys.flags;
    state.releaseHeldKey();
    postKeyEvent(state, allowed, target, press, &keys.names);
    state.heldKey = HelperState::Held{release, target.pid};

    // NOTE: a desktop that would repeat the held key into whatever has the keyboard by then
    // leaves the repeats to the helper: each is sent only while the target is still the
    // frontmost allowed application and its focus no password field. Once that stops, every
    // key is let go and the request fails with the reason.
    const auto repeat = events.keyRepeat();
    platform::SyntheticEvent again = press;
    again.repeat = true;
    const auto start = Clock::now();
    const auto end = start + milliseconds(ms);
    auto nextRepeat = repeat ? start + repeat->delay : end;
    while (state.heldKey) {
        const auto now = Clock::now();
        if (now >= end) break;
        if (repeat && now >= nextRepeat) {
            try {
                target = inputTarget(state, allowed, /*keyboard=*/true, &keys.names);
                postKeyEvent(state, allowed, target, again, &keys.names);
            } catch (...) {
                state.releaseHeldKey();
                throw;
            }
            nextRepeat += std::max(repeat->interval, milliseconds(1));
            if (nextRepeat < now) nextRepeat = now + repeat->interval;
        }
        const auto wake = std::min({end, nextRepeat, now + milliseconds(kSliceMs)});
        co_await platform::sleepFor(
            *state.desktop.loop,
            std::max(std::chrono::duration_cast<milliseconds>(wake - now), milliseconds(1)));
    }
    // Stop let go of the key already.
    requireNotStopped(state);
    state.releaseHeldKey();
    co_return Json{{"ok", true}};
}

}  // namespace ch::command
