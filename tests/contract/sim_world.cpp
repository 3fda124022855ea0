// The simulated desktop's world: a scenario with one display, both permissions granted, and
// an application and window added for each launch. The simulated desktop reads its scenario
// afresh at every call, so changing it is the world changing.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"
#include "world.h"

namespace ch::contract {
namespace {

using platform::sim::Scenario;
using platform::sim::SimApp;
using platform::sim::SimDesktop;
using platform::sim::SimDisplay;
using platform::sim::SimWindow;

constexpr Rect kDisplay{0, 0, 1920, 1080};

Scenario emptyDesktop() {
    Scenario s;
    s.screenGranted = true;
    s.accessibilityGranted = true;
    // The visible frame leaves out a menu bar, as on the system the simulation stands for.
    s.displays.push_back(SimDisplay{kDisplay, {0, 25, 1920, 1055}});
    s.mainDisplay = 0;
    return s;
}

class SimWorld final : public World {
  public:
    SimWorld() : desktop_(emptyDesktop(), loop_) {}

    platform::Desktop desktop() override { return desktop_.desktop(); }

    WorldApp launch(const AppPlan& plan) override {
        Scenario& s = desktop_.scenario();
        SimApp app;
        app.pid = nextPid_++;
        app.bundleId = plan.id;
        app.name = plan.id;
        s.apps.push_back(app);
        SimWindow window;
        window.pid = app.pid;
        window.frame = plan.frame;
        window.color = plan.color;
        // A new window opens over the others.
        s.windows.insert(s.windows.begin(), window);
        return {app.pid, plan.id, plan.frame, plan.color};
    }

    void bringToFront(const WorldApp& app) override {
        Scenario& s = desktop_.scenario();
        s.frontmost = app.pid;
        std::stable_partition(s.windows.begin(), s.windows.end(),
                              [&](const SimWindow& w) { return w.pid == app.pid; });
    }

    void quit(const WorldApp& app) override {
        Scenario& s = desktop_.scenario();
        for (SimApp& a : s.apps) {
            if (a.pid == app.pid) a.terminated = true;
        }
        std::erase_if(s.windows, [&](const SimWindow& w) { return w.pid == app.pid; });
        // Nothing is in front until the user picks another application.
        if (s.frontmost == app.pid) s.frontmost.reset();
    }

    Rect displayFrame() override { return kDisplay; }
    void pump() override { loop_.runPending(); }
    std::chrono::milliseconds settleTime() override { return std::chrono::milliseconds(0); }

  private:
    platform::StdMainLoop loop_;
    SimDesktop desktop_;
    int nextPid_ = 4101;
};

}  // namespace

std::unique_ptr<World> makeSimWorld() {
    return std::make_unique<SimWorld>();
}

}  // namespace ch::contract
