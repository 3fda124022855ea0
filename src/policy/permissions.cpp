// permissions: which of the two permissions the helper holds.

#include "policy/helper_state.h"

namespace ch::command {

Json permissions(HelperState& state, const Json&, const AllowList&) {
    return Json{{"screen", state.desktop.permissions->screenCaptureGranted()},
                {"accessibility", state.desktop.permissions->accessibilityGranted()}};
}

}  // namespace ch::command
