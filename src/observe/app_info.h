#pragma once

#include "common/json.h"
#include "platform/platform.h"

namespace ch {

// An application as the controller sees it: {"id", "name", "pid"}.
Json appInfo(const platform::RunningApp& app);

}  // namespace ch
