#pragma once

#include <string_view>

#include "policy/helper_state.h"

namespace ch {

// Throws permission_denied naming `name` unless `granted`.
void requirePermission(bool granted, std::string_view name);

// Throws permission_denied unless the accessibility permission is granted.
void requireAccessibility(HelperState& state);

}  // namespace ch
