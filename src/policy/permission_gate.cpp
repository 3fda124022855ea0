#include "policy/permission_gate.h"

#include <string>

#include "common/helper_error.h"

namespace ch {

void requirePermission(bool granted, std::string_view name) {
    if (!granted) {
        throw HelperError(error::kPermissionDenied, name);
    }
}

void requireAccessibility(HelperState& state) {
    requirePermission(state.desktop.permissions->accessibilityGranted(), "손쉬운 사용");
}

}  // namespace ch
