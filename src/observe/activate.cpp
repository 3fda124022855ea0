// activate: brings an allowed application to the front.

#include <string>

#include "common/helper_error.h"
#include "policy/helper_state.h"
#include "policy/permission_gate.h"

namespace ch::command {

Json activate(HelperState& state, const Json& request, const AllowList& allowed) {
    // There is no default application: a missing "app" and one that is not a string fail alike.
    auto app = request.find("app");
    if (app == request.end() || !app->is_string()) {
        throw HelperError("invalid_params", "app 값이 필요합니다.");
    }
    auto& workspace = *state.desktop.workspace;
    // The allow list is applied before the permission check and the activation, so a refused
    // application is never brought forward.
    platform::RunningApp target =
        requireAllowed(runningApp(workspace, app->get_ref<const std::string&>()), allowed);
    requireAccessibility(state);
    if (!workspace.activate(target.pid)) {
        throw HelperError("activate_failed", "앱을 활성화할 수 없습니다.");
    }
    return Json{{"ok", true}};
}

}  // namespace ch::command
