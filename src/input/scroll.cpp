// scroll: wheel motion in pixels at a point, vertical and horizontal.

#include "common/helper_error.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"
#include "policy/readers.h"

namespace ch::command {

namespace {
constexpr int64_t kMaxScroll = 100000;
}  // namespace

Json scroll(HelperState& state, const Json& request, const AllowList& allowed) {
    platform::Point at = point(request);
    int64_t dx = integer(request, "dx", 0, -kMaxScroll, kMaxScroll);
    int64_t dy = integer(request, "dy", 0, -kMaxScroll, kMaxScroll);

    platform::RunningApp target = pointerTarget(state, at, allowed);
    auto& events = *state.desktop.events;
    const HelperError failed("input_failed", "스크롤 입력을 만들 수 없습니다.");
    auto event = events.make(state.source.get(), platform::ScrollInput{at, static_cast<int32_t>(dy),
                                                                       static_cast<int32_t>(dx)});
    if (!event) throw failed;
    postPointer(state, target.pid, *event, failed);
    return Json{{"ok", true}};
}

}  // namespace ch::command
