#pragma once

#include <cstdint>
#include <utility>

#include "common/helper_error.h"
#include "indicator/stop_shortcut.h"
#include "platform/platform.h"

namespace ch {

HelperError keyboardFailed();

// The press and release of one key; neither is posted when either cannot be made.
std::pair<platform::SyntheticEvent, platform::SyntheticEvent> keyEvents(
    platform::Events& events, platform::EventSourceHandle* source, uint16_t keyCode);

// Refuses a combination that another program keeps for itself (the window manager's
// shortcuts): the application would never see it, and the desktop would act on it instead.
void refuseReservedCombination(platform::Events& events, uint16_t keyCode, uint64_t flags);

}  // namespace ch
