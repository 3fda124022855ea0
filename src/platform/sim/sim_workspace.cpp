/*
 * Reads the applications and the frontmost pid from the live Scenario at each call, so an accepted
 * activation shows in the next answer.
 */
#include "platform/sim/sim_workspace.h"

#include <utility>

#include "platform/sim/sim_desktop.h"

namespace ch::platform::sim {

std::vector<RunningApp> SimWorkspace::runningApplications() {
    const Scenario& scenario = world_.scenario();
    std::vector<RunningApp> result;
    result.reserve(scenario.apps.size());
    for (const auto& app : scenario.apps) {
        // With no frontmost pid, the comparison is false for every app.
        result.push_back({app.pid, app.bundleId, app.name, app.policy,
                          scenario.frontmost == app.pid, app.terminated});
    }
    return result;
}

std::optional<RunningApp> SimWorkspace::frontmostApplication() {
    const Scenario& scenario = world_.scenario();
    if (!scenario.frontmost) return std::nullopt;
    const SimApp* app = std::as_const(world_).findApp(*scenario.frontmost);
    // The frontmost pid may match no listed app; that also gives none.
    if (!app) return std::nullopt;
    return RunningApp{app->pid, app->bundleId, app->name, app->policy, true, app->terminated};
}

bool SimWorkspace::activate(int pid) {
    const SimApp* app = std::as_const(world_).findApp(pid);
    // An unknown pid and an app that does not activate are both refused: logged, with frontmost
    // unchanged.
    bool accepted = app && app->activates;
    world_.log({{"kind", "activate"}, {"pid", pid}, {"accepted", accepted}});
    if (accepted) world_.scenario().frontmost = pid;
    return accepted;
}

}  // namespace ch::platform::sim
