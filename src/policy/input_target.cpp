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
    return HelperError("target_unavailable", "포인터 대상 앱을 확인할 수 없습니다.");
}
}  // namespace

bool secureField(std::string_view role, std::string_view subrole, bool secureInput) {
    return secureInput || role == kSecureTextField || subrole == kSecureTextField;
}

bool permitsSecureKey(const std::vector<std::string>& keys) {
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
        throw HelperError("focus_unavailable", "입력 대상의 보안 상태를 확인할 수 없습니다.");
    }
    if (!isSecure(state, *focus)) return target;
    if (keys && permitsSecureKey(*keys)) return target;
    throw HelperError("secure_field", "보안 입력 필드에는 입력할 수 없습니다.");
}

platform::RunningApp pointerTarget(HelperState& state, platform::Point point,
                                   const AllowList& allowed) {
    platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/false, nullptr);
    // The helper's own panel lies above every allowed window, wherever it is now.
    std::optional<platform::Rect> panel = state.panelFrame;
    if (panel && state.panel) panel = state.panel->frame().value_or(*panel);
    if (panel && panel->contains(point)) {
        throw HelperError("not_allowed", "현재 허용된 앱의 영역에서만 입력할 수 있습니다.");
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
    return HelperError("focus_unavailable", "앱의 접근성이 꺼져 있습니다.");
}

HelperError outsideAllowedArea() {
    return HelperError("not_allowed", "현재 허용된 앱의 영역에서만 입력할 수 있습니다.");
}

void postPointer(HelperState& state, int pid, const platform::SyntheticEvent& event) {
    if (!state.desktop.events->postToPid(pid, event)) throw outsideAllowedArea();
}

}  // namespace ch
