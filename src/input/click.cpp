// click: one or two clicks of the left or right button at a point.

#include "input/mouse_button.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"
#include "policy/readers.h"

namespace ch::command {

Json click(HelperState& state, const Json& request, const AllowList& allowed) {
    platform::Point at = point(request);
    MouseButton button = readButton(request);
    int64_t count = integer(request, descriptor::click::kCount);

    auto& events = *state.desktop.events;
    auto* source = state.source.get();
    for (int64_t n = 1; n <= count; ++n) {
        // Asked again for the second click: the frontmost application may have changed.
        platform::RunningApp target = pointerTarget(state, at, allowed);
        auto press = events.make(
            source, platform::PointerInput{platform::PointerAction::press, button, n, at});
        if (!press) throw mouseFailed();
        auto release = events.make(
            source, platform::PointerInput{platform::PointerAction::release, button, n, at});
        if (!release) throw mouseFailed();
        postPointer(state, target.pid, *press, mouseFailed());
        postPointer(state, target.pid, *release, mouseFailed());
    }
    return Json{{"ok", true}};
}

}  // namespace ch::command
