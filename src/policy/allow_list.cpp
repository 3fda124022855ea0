/*
 * Turns a request's "apps" array into a set of identifiers and matches running applications
 * against such a set. Reading stops at the first fault, so a caller gets a whole list or an
 * exception, not a shortened list.
 */
#include "policy/allow_list.h"

#include "common/helper_error.h"
#include "policy/descriptors.h"

namespace ch {

namespace {
constexpr auto kMaxApps = static_cast<std::size_t>(descriptor::shared::kApps.maximum);
constexpr std::size_t kMaxIdentifierBytes = 255;
}  // namespace

AllowList allowList(const Json& request) {
    auto it = request.find("apps");
    if (it == request.end() || !it->is_array() || it->empty()) {
        throw HelperError(error::kNoAllowedApps);
    }
    for (const auto& item : *it) {
        if (!item.is_string()) throw HelperError(error::kNoAllowedApps);
    }
    // The loop above finishes first, so a non-string entry is reported as kNoAllowedApps even when
    // the array is also too long.
    const HelperError invalid(error::kBadAllowList);
    if (it->size() > kMaxApps) throw invalid;
    AllowList result;
    for (const auto& item : *it) {
        const auto& id = item.get_ref<const std::string&>();
        if (id.empty() || id.size() > kMaxIdentifierBytes) throw invalid;
        // Duplicates collapse here, but the limit above has counted them: 257 copies of one
        // identifier are refused.
        result.insert(id);
    }
    return result;
}

platform::RunningApp requireAllowed(const std::optional<platform::RunningApp>& app,
                                    const AllowList& allowed) {
    if (app && app->bundleId && allowed.contains(*app->bundleId) && !app->terminated) return *app;
    std::string name = (app && app->name) ? *app->name : std::string("알 수 없음");
    throw HelperError(error::kAppNotAllowed, name);
}

std::optional<platform::RunningApp> runningApp(platform::Workspace& workspace,
                                               std::string_view bundleId) {
    for (auto& app : workspace.runningApplications()) {
        if (app.bundleId && *app.bundleId == bundleId && !app.terminated) return app;
    }
    return std::nullopt;
}

}  // namespace ch
