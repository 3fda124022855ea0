#pragma once

#include "app/captures.h"
#include "common/json.h"
#include "platform/task.h"
#include "policy/helper_state.h"

namespace ch {

// The one helper object: the shared state that commands receive, and the entry of every
// request. Created on the main thread at start-up and alive until exit.
class ComputerHelper : public HelperState {
  public:
    using HelperState::HelperState;

    // The gates in their order, then the operation's command (src/app/operations.cpp).
    platform::Task<Json> handle(const Json& request);

    // The screenshots and zooms kept with "keep": true, for capture-relative coordinates.
    Captures captures;
};

}  // namespace ch
