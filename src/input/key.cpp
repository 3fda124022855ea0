// key: one key press with modifiers.

#include "input/key_combination.h"
#include "input/key_events.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"

namespace ch::command {

Json key(HelperState& state, const Json& request, const AllowList& allowed) {
    KeyCombination keys = readKeyCombination(request, state.keyCodes);

    platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/true, &keys.names);
    auto& events = *state.desktop.events;
    refuseReservedCombination(events, keys.keyCode, keys.flags);
    auto [press, release] = keyEvents(events, state.source.get(), keys.keyCode);
    // Modifiers exist only as flags on the main key's events; 0 clears any held modifier.
    press.flags = keys.flags;
    release.flags = keys.flags;
    postKeyEvent(state, allowed, target, press);
    postKeyEvent(state, allowed, target, release);
    return Json{{"ok", true}};
}

}  // namespace ch::command
