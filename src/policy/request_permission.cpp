// request_permission: asks the system to show its prompt for one permission.

#include "common/helper_error.h"
#include "policy/helper_state.h"

namespace ch::command {

Json requestPermission(HelperState& state, const Json& request, const AllowList&) {
    const HelperError invalid(error::kBadPermissionKind);
    auto kind = request.find("kind");
    if (kind == request.end() || !kind->is_string()) throw invalid;
    if (*kind == "screen") {
        state.desktop.permissions->requestScreenCapture();
    } else if (*kind == "accessibility") {
        state.desktop.permissions->requestAccessibility();
    } else {
        throw invalid;
    }
    return Json{{"requested", true}};
}

}  // namespace ch::command
