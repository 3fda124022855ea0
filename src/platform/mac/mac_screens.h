#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ch::platform::mac {

// NSScreen records in the seam's global space (origin at the top-left corner of the primary
// screen, y downward) and the floating indicator panel.
class MacScreens final : public Screens {
  public:
    std::optional<Screen> mainScreen() override;
    std::vector<Screen> screens() override;
    std::unique_ptr<Panel> createPanel(const std::string& label, const std::string& buttonTitle,
                                       std::function<void()> onStop) override;
};

}  // namespace ch::platform::mac
