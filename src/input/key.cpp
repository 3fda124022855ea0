// key: one key press with modifiers.

#include "input/key_combination.h"
#include "input/key_events.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"

namespace ch::command {

Json key(HelperState& state, const Json& request, const AllowList& allowed) {
    KeyCombination keys = readKeyCombination(request, state.keyTable);

    platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/true, &keys.names);
    auto& events = *state.desktop.events;
    refuseReservedCombination(state.desktop, keys.key, keys.modifiers);
    // The modifiers go with the main key's two events; none clears any held modifier.
    auto [press, release] = keyEvents(events, state.source.get(), keys.key, keys.modifiers);
    postKeyEvent(state, allowed, target, press);
    postKeyEvent(state, allowed, target, release);
    return Json{{"ok", true}};
}

}  // namespace ch::command
