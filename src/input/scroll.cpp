// scroll: wheel motion in pixels at a point, vertical and horizontal.

#include "common/helper_error.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"
#include "policy/readers.h"

namespace ch::command {

Json scroll(HelperState& state, const Json& request, const AllowList& allowed) {
    platform::Point at = point(request);
    int64_t dx = integer(request, descriptor::scroll::kDx);
    int64_t dy = integer(request, descriptor::scroll::kDy);

    platform::RunningApp target = pointerTarget(state, at, allowed);
    auto& events = *state.desktop.events;
    // One error value serves both an event that cannot be made and the posting call that receives
    // it.
    const HelperError failed(error::kNoScrollEvent);
    // Vertical comes first here, the reverse of the reading order above. The casts keep only
    // values that fit in 32 bits, so what the descriptors let through must stay within that.
    auto event = events.make(state.source.get(), platform::ScrollInput{at, static_cast<int32_t>(dy),
                                                                       static_cast<int32_t>(dx)});
    if (!event) throw failed;
    postPointer(state, target.pid, *event, failed);
    return Json{{"ok", true}};
}

}  // namespace ch::command
