#pragma once

#include <cstdint>
#include <vector>

#include "common/json.h"
#include "platform/platform.h"
#include "policy/helper_state.h"

namespace ch {

// The accessibility tree of `app`: {"app", "nodes"} with at most `maxNodes` nodes down to
// `depth` levels below the application element.
// With `kept`, the walk's elements are appended to it in the order of their node ids.
Json tree(HelperState& state, const platform::RunningApp& app, int64_t depth, int64_t maxNodes,
          std::vector<platform::Element>* kept = nullptr);

// Whether the request asks for its tree to be kept ("keep": true).
bool keepRequested(const Json& request);

}  // namespace ch
