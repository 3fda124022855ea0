#include "policy/input_target.h"

#include "common/helper_error.h"
#include "policy/permission_gate.h"

namespace ch {

namespace {
constexpr std::string_view kSecureTextField = "AXSecureTextField";
constexpr float kFocusTimeoutSeconds = 0.5f;
// All hit tests of one request together: a drag checks up to 100 points before it presses,
// and an application that answers each slowly must not hold the helper (and Stop) for long.
constexpr std::chrono::milliseconds kHitTestBudget{1000};

HelperError targetUnavailable() {
    return HelperError(error::kPointerTargetUnknown);
}
}  // namespace

bool secureField(std::string_view role, std::string_view subrole, bool secureInput) {
    return secureInput || role == kSecureTextField || subrole == kSecureTextField;
}

bool permitsSecureKey(const std::vector<std::string>& keys) {
    // The count matters as much as the name: {"tab"} passes, while {"shift", "tab"} has two
    // entries and is refused.
    return keys.size() == 1 && (keys[0] == "enter" || keys[0] == "tab" || keys[0] == "escape");
}

bool isSecure(HelperState& state, const platform::Element& element) {
    auto& ax = *state.desktop.accessibility;
    const platform::NodeRecord r =
        ax.read(element, platform::Field::role | platform::Field::subrole);
    return secureField(r.role.value_or(""), r.subrole.value_or(""), ax.secureEventInputEnabled());
}

platform::RunningApp inputTarget(HelperState& state, const AllowList& allowed, bool keyboard,
                                 const std::vector<std::string>* keys) {
    requireNotStopped(state);
    platform::RunningApp target =
        requireAllowed(state.desktop.workspace->frontmostApplication(), allowed);
    requireAccessibility(state);
    if (!keyboard) return target;

    auto& ax = *state.desktop.accessibility;
    platform::Element app = ax.applicationElement(target.pid);
    ax.setMessagingTimeout(app, kFocusTimeoutSeconds);
    auto focus = ax.focusedElement(app);
    if (!focus && !ax.offersAccessibility(app)) throw accessibilityOff();
    if (!focus) {
        throw HelperError(error::kFocusUnknown);
    }
    if (!isSecure(state, *focus)) return target;
    if (keys && permitsSecureKey(*keys)) return target;
    throw HelperError(error::kSecureField);
}

platform::RunningApp pointerTarget(HelperState& state, platform::Point point,
                                   const AllowList& allowed) {
    platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/false, nullptr);
    // The helper's own panel lies above every allowed window, wherever it is now.
    std::optional<platform::Rect> panel = state.panelFrame;
    if (panel && state.panel) {
        if (auto* where = state.panel->whereabouts()) panel = where->frame().value_or(*panel);
    }
    if (panel && panel->contains(point)) {
        throw HelperError(error::kOutsideAllowedApps);
    }
    if (state.hitTestSpent >= kHitTestBudget) throw targetUnavailable();
    auto& ax = *state.desktop.accessibility;
    auto& clock = *state.desktop.system;
    const auto started = clock.now();
    const std::optional<platform::HitOwner> owner =
        ax.hitTest(static_cast<float>(point.x), static_cast<float>(point.y));
    state.hitTestSpent += clock.now() - started;
    // An answer that came after the budget ran out is not used: the request ends as soon as
    // it can.
    if (!owner || state.hitTestSpent > kHitTestBudget) throw targetUnavailable();
    if (!owner->pid || *owner->pid != target.pid) throw outsideAllowedArea();
    return target;
}

HelperError accessibilityOff() {
    return HelperError(error::kAccessibilityOff);
}

HelperError outsideAllowedArea() {
    return HelperError(error::kOutsideAllowedApps);
}

void postPointer(HelperState& state, int pid, const platform::MadeEvent& event,
                 const HelperError& failed) {
    switch (state.desktop.events->post(pid, event)) {
        case platform::Delivery::sent:
            return;
        case platform::Delivery::elsewhere:
            throw outsideAllowedArea();
        case platform::Delivery::failed:
            throw failed;
    }
}

}  // namespace ch
