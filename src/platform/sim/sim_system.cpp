/*
 * Answers version, clock and permission queries from the desktop and its live Scenario, so a
 * permission granted on request shows in the next query.
 */
#include "platform/sim/sim_system.h"

#include "platform/sim/sim_desktop.h"

namespace ch::platform::sim {

OsVersion SimSystem::osVersion() {
    return world_.scenario().osVersion;
}

std::chrono::steady_clock::time_point SimSystem::now() {
    return world_.now();
}

bool SimPermissions::screenCaptureGranted() {
    return world_.scenario().screenGranted;
}

bool SimPermissions::accessibilityGranted() {
    return world_.scenario().accessibilityGranted;
}

void SimPermissions::requestScreenCapture() {
    Scenario& scenario = world_.scenario();
    world_.log({{"kind", "request"}, {"permission", "screen"}});
    // Without grantScreenOnRequest the request is still logged, but the permission stays as it
    // was.
    if (scenario.grantScreenOnRequest) scenario.screenGranted = true;
}

void SimPermissions::requestAccessibility() {
    Scenario& scenario = world_.scenario();
    world_.log({{"kind", "request"}, {"permission", "accessibility"}});
    if (scenario.grantAccessibilityOnRequest) scenario.accessibilityGranted = true;
}

}  // namespace ch::platform::sim
