// apps: the running ordinary applications.

#include "observe/app_info.h"
#include "policy/helper_state.h"

namespace ch::command {

namespace {
constexpr int kOrdinaryApplication = 0;
}  // namespace

Json apps(HelperState& state, const Json&, const AllowList&) {
    Json result = Json::array();
    for (const auto& app : state.desktop.workspace->runningApplications()) {
        // Applications without a bundle id are left out even if ordinary, so "id" is never the
        // empty fallback of `appInfo`.
        if (app.activationPolicy != kOrdinaryApplication || !app.bundleId) continue;
        // `appInfo` gives only id, name and pid; "active" is added for this list alone.
        Json entry = appInfo(app);
        entry["active"] = app.active;
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace ch::command
