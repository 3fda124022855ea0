#pragma once

#include <optional>
#include <vector>

#include "platform/platform.h"

namespace ch::platform::mac {

// The shared workspace's running-application records, read afresh at every call.
class MacWorkspace final : public Workspace {
  public:
    std::vector<RunningApp> runningApplications() override;
    std::optional<RunningApp> frontmostApplication() override;
    bool activate(int pid) override;
};

}  // namespace ch::platform::mac
