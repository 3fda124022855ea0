/*
 * Lists applications, describes the current focus and brings an application to the front, all
 * through the desktop's workspace service. The two queries share `appInfo` for describing an
 * application. Only `activate` applies the allow list and requires the accessibility permission;
 * `focused` merely reports less without it.
 */
#include "app/computer_helper.h"
#include "app/helper_error.h"
#include "policy/input_target.h"

namespace ch {

namespace {
// Bounds the request for the focused element; reads on that element itself are not bounded
// by it.
constexpr float kFocusTimeoutSeconds = 0.5f;
constexpr int kOrdinaryApplication = 0;
}  // namespace

Json ComputerHelper::appInfo(const platform::RunningApp& app) {
    return Json{{"id", app.bundleId.value_or("")},
                {"name", app.name.value_or("")},
                {"pid", static_cast<int64_t>(app.pid)}};
}

Json ComputerHelper::apps() {
    Json result = Json::array();
    for (const auto& app : desktop.workspace->runningApplications()) {
        // Entries without a bundle id are dropped too, so a listed "id" is never the empty
        // fallback of `appInfo`.
        if (app.activationPolicy != kOrdinaryApplication || !app.bundleId) continue;
        Json entry = appInfo(app);
        entry["active"] = app.active;
        result.push_back(std::move(entry));
    }
    return result;
}

Json ComputerHelper::focused() {
    auto front = desktop.workspace->frontmostApplication();
    // With no frontmost application there is nothing to describe, so this is an error, unlike an
    // unknown focus further down.
    if (!front) throw HelperError("focus_unavailable", "활성 앱이 없습니다.");

    std::optional<platform::Element> element;
    // Without the permission the focus is unknown, which is not an error here.
    if (desktop.permissions->accessibilityGranted()) {
        auto& ax = *desktop.accessibility;
        platform::Element app = ax.applicationElement(front->pid);
        // Has to come before the attribute is read, as that read is the call to be bounded.
        ax.setMessagingTimeout(app, kFocusTimeoutSeconds);
        element = elementAttribute(ax, app, "AXFocusedUIElement");
    }
    Json described;
    // Empty both when the permission is missing and when no focused element was obtained; the two
    // cases give the same answer.
    if (element) {
        described = Json{{"role", stringAttribute(*desktop.accessibility, *element, "AXRole")},
                         {"secure", isSecure(*element)}};
    } else {
        // A focus that cannot be known counts as secure.
        described = Json{{"role", ""}, {"secure", true}};
    }
    return Json{{"app", appInfo(*front)}, {"element", std::move(described)}};
}

Json ComputerHelper::activate(const Json& request, const AllowList& allowed) {
    auto app = request.find("app");
    if (app == request.end() || !app->is_string()) {
        throw HelperError("invalid_params", "app 값이 필요합니다.");
    }
    // Lookup and allow list come first, so a refused application fails here whatever the state of
    // the permission.
    platform::RunningApp target =
        requireAllowed(runningApp(app->get_ref<const std::string&>()), allowed);
    requireAccessibility();
    if (!desktop.workspace->activate(target.pid)) {
        throw HelperError("activate_failed", "앱을 활성화할 수 없습니다.");
    }
    return Json{{"ok", true}};
}

}  // namespace ch
