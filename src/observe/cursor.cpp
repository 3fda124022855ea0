// cursor: where the pointer is, in the global coordinates that `click` takes.

#include "common/helper_error.h"
#include "policy/helper_state.h"

namespace ch::command {

Json cursor(HelperState& state, const Json&, const AllowList&) {
    auto at = state.desktop.events->pointerLocation();
    if (!at) throw HelperError(error::kNoPointer);
    return Json{{"x", at->x}, {"y", at->y}};
}

}  // namespace ch::command
