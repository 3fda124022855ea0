// focused: the frontmost application and its focused element.

#include <optional>

#include "common/helper_error.h"
#include "observe/app_info.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"

namespace ch::command {

namespace {
// Bounds the request for the focused element; reads on that element itself are not bounded
// by it.
constexpr float kFocusTimeoutSeconds = 0.5f;
}  // namespace

Json focused(HelperState& state, const Json&, const AllowList&) {
    auto& desktop = state.desktop;
    auto front = desktop.workspace->frontmostApplication();
    if (!front) throw HelperError(error::kNoFrontmostApp);

    std::optional<platform::Element> element;
    // Without the permission the focus is unknown, which is not an error here.
    if (desktop.permissions->accessibilityGranted()) {
        auto& ax = *desktop.accessibility;
        platform::Element app = ax.applicationElement(front->pid);
        ax.setMessagingTimeout(app, kFocusTimeoutSeconds);
        element = ax.focusedElement(app);
        if (!element && !ax.offersAccessibility(app)) throw accessibilityOff();
    }
    Json described;
    if (element) {
        const platform::NodeRecord r = desktop.accessibility->read(*element, platform::Field::role);
        described = Json{{"role", r.role.value_or("")}, {"secure", isSecure(state, *element)}};
    } else {
        // A focus that cannot be known counts as secure.
        described = Json{{"role", ""}, {"secure", true}};
    }
    return Json{{"app", appInfo(*front)}, {"element", std::move(described)}};
}

}  // namespace ch::command
