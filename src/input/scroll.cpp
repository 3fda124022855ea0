// scroll: wheel motion in pixels at a point.

#include "common/helper_error.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"
#include "policy/readers.h"

namespace ch::command {

namespace {
constexpr int kPixelUnits = 0;
constexpr int kWheelCount = 2;
}  // namespace

Json scroll(HelperState& state, const Json& request, const AllowList& allowed) {
    platform::Point at = point(request);
    int64_t dx = integer(request, descriptor::scroll::kDx);
    int64_t dy = integer(request, descriptor::scroll::kDy);

    platform::RunningApp target = pointerTarget(state, at, allowed);
    auto& events = *state.desktop.events;
    // Wheel 1 is the vertical axis, wheel 2 the horizontal one.
    auto event = events.createScrollEvent(state.source.get(), kPixelUnits, kWheelCount,
                                          static_cast<int32_t>(dy), static_cast<int32_t>(dx), 0);
    if (!event) throw HelperError(error::kNoScrollEvent);
    event->location = at;
    postPointer(state, target.pid, *event);
    return Json{{"ok", true}};
}

}  // namespace ch::command
