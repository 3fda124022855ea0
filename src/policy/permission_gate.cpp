/*
 * Turns a missing permission into an error naming it; the grant is asked of the backend at each
 * call, not remembered here.
 */
#include "policy/permission_gate.h"

#include <string>

#include "common/helper_error.h"

namespace ch {

void requirePermission(bool granted, std::string_view name) {
    if (!granted) {
        throw HelperError("permission_denied",
                          "시스템 설정에서 " + std::string(name) + "을 허용하세요.");
    }
}

void requireAccessibility(HelperState& state) {
    requirePermission(state.desktop.permissions->accessibilityGranted(), "손쉬운 사용");
}

}  // namespace ch
