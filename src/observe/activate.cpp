// activate: brings an allowed application to the front.

#include <string>

#include "common/helper_error.h"
#include "policy/helper_state.h"
#include "policy/permission_gate.h"

namespace ch::command {

Json activate(HelperState& state, const Json& request, const AllowList& allowed) {
    auto app = request.find("app");
    // A value of another type is refused like a missing one, which leaves a string for get_ref
    // below.
    if (app == request.end() || !app->is_string()) {
        throw HelperError(error::kValueRequired, "app");
    }
    auto& workspace = *state.desktop.workspace;
    // The allow list is applied to the application found, not to the requested text, and the pid
    // activated below comes from that result.
    platform::RunningApp target =
        requireAllowed(runningApp(workspace, app->get_ref<const std::string&>()), allowed);
    requireAccessibility(state);
    if (!workspace.activate(target.pid)) {
        throw HelperError(error::kActivateFailed);
    }
    return Json{{"ok", true}};
}

}  // namespace ch::command
