#pragma once

// The simulated desktop's running applications, as the scenario lists them; activations go
// to the effect log.

#include <optional>
#include <vector>

#include "platform/platform.h"

namespace ch::platform::sim {

class SimDesktop;

class SimWorkspace final : public Workspace {
  public:
    explicit SimWorkspace(SimDesktop& world) : world_(world) {}
    std::vector<RunningApp> runningApplications() override;
    std::optional<RunningApp> frontmostApplication() override;
    bool activate(int pid) override;

  private:
    SimDesktop& world_;
};

}  // namespace ch::platform::sim
