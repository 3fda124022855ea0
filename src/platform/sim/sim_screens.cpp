#include "platform/sim/sim_screens.h"

#include <utility>

#include "platform/sim/sim_desktop.h"

namespace ch::platform::sim {

class SimPanel final : public Panel, public PanelWhereabouts {
  public:
    SimPanel(SimScreens& screens, SimDesktop& world) : screens_(screens), world_(world) {
        screens_.panel_ = this;
    }
    ~SimPanel() override {
        if (screens_.panel_ == this) screens_.panel_ = nullptr;
    }
    SimPanel(const SimPanel&) = delete;
    SimPanel& operator=(const SimPanel&) = delete;
    Size size() override { return {SimScreens::kPanelWidth, SimScreens::kPanelHeight}; }
    void setTopLeft(Point topLeft) override { topLeft_ = topLeft; }
    void orderFront() override {
        visible_ = true;
        world_.log({{"kind", "panel"},
                    {"visible", true},
                    {"x", topLeft_.x},
                    {"y", topLeft_.y},
                    {"width", SimScreens::kPanelWidth},
                    {"height", SimScreens::kPanelHeight}});
    }
    void orderOut() override {
        visible_ = false;
        world_.log({{"kind", "panel"}, {"visible", false}});
    }
    // A scenario change may move the panel, as the system may move it on macOS.
    PanelWhereabouts* whereabouts() override { return this; }
    std::optional<Rect> frame() override {
        if (!visible_) return std::nullopt;
        return Rect{topLeft_.x, topLeft_.y, SimScreens::kPanelWidth, SimScreens::kPanelHeight};
    }
    // Someone else moved it (a scenario change): nothing is logged, as no call of the helper's
    // showed it.
    void moveTo(Point topLeft) { topLeft_ = topLeft; }

  private:
    SimScreens& screens_;
    SimDesktop& world_;
    Point topLeft_;
    bool visible_ = false;
};

std::vector<Screen> SimScreens::screens() {
    std::vector<Screen> result;
    for (const auto& d : world_.scenario().displays) result.push_back({d.frame, d.visibleFrame});
    return result;
}

std::optional<Screen> SimScreens::mainScreen() {
    const Scenario& scenario = world_.scenario();
    if (!scenario.mainDisplay) return std::nullopt;
    int index = *scenario.mainDisplay;
    if (index < 0 || static_cast<size_t>(index) >= scenario.displays.size()) return std::nullopt;
    const auto& d = scenario.displays[index];
    return Screen{d.frame, d.visibleFrame};
}

std::unique_ptr<Panel> SimScreens::createPanel(const std::string&, const std::string&,
                                               std::function<void()> onStop) {
    // The simulated Stop button is SIGUSR1, which reaches the helper through pressStop even
    // before a panel exists; the panel's own handler is the same action.
    world_.offerStopHandler(std::move(onStop));
    return std::make_unique<SimPanel>(*this, world_);
}

void SimScreens::movePanel(Point topLeft) {
    if (panel_) panel_->moveTo(topLeft);
}

}  // namespace ch::platform::sim
