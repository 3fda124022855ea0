// cursor: where the pointer is, in the global coordinates that `click` takes.

#include "common/helper_error.h"
#include "policy/helper_state.h"

namespace ch::command {

Json cursor(HelperState& state, const Json&, const AllowList&) {
    auto at = state.desktop.events->pointerLocation();
    if (!at) throw HelperError("operation_failed", "포인터 위치를 확인할 수 없습니다.");
    return Json{{"x", at->x}, {"y", at->y}};
}

}  // namespace ch::command
