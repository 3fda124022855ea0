#pragma once

#include <cstdint>

#include "common/json.h"
#include "platform/platform.h"
#include "policy/helper_state.h"

namespace ch {

// The accessibility tree of `app`: {"app", "nodes"} with at most `maxNodes` nodes down to
// `depth` levels below the application element.
Json tree(HelperState& state, const platform::RunningApp& app, int64_t depth, int64_t maxNodes);

}  // namespace ch
