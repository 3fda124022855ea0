#pragma once

// The simulated desktop's screens (the scenario's displays) and its panel, whose showing and
// hiding go to the effect log.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ch::platform::sim {

class SimDesktop;
class SimPanel;

class SimScreens final : public Screens {
  public:
    static constexpr double kPanelWidth = 240;
    static constexpr double kPanelHeight = 36;

    explicit SimScreens(SimDesktop& world) : world_(world) {}

    std::optional<Screen> mainScreen() override;
    std::vector<Screen> screens() override;
    std::unique_ptr<Panel> createPanel(const std::string& label, const std::string& buttonTitle,
                                       std::function<void()> onStop) override;

    // Someone else moved the panel made last to that top-left corner (a scenario change);
    // nothing when no panel exists.
    void movePanel(Point topLeft);

  private:
    friend class SimPanel;

    SimDesktop& world_;
    SimPanel* panel_ = nullptr;  // the panel made last, while it exists
};

}  // namespace ch::platform::sim
