#include "policy/input_target.h"

#include "app/computer_helper.h"
#include "app/helper_error.h"

namespace ch {

namespace {
constexpr std::string_view kSecureTextField = "AXSecureTextField";
constexpr float kFocusTimeoutSeconds = 0.5f;
}  // namespace

bool secureField(std::string_view role, std::string_view subrole, bool secureInput) {
    return secureInput || role == kSecureTextField || subrole == kSecureTextField;
}

bool permitsSecureKey(const std::vector<std::string>& keys) {
    return keys.size() == 1 && (keys[0] == "enter" || keys[0] == "tab" || keys[0] == "escape");
}

std::string stringAttribute(platform::Accessibility& ax, const platform::Element& element,
                            const std::string& name) {
    auto value = ax.attribute(element, name);
    if (const auto* s = value.string()) return *s;
    return {};
}

std::optional<platform::Element> elementAttribute(platform::Accessibility& ax,
                                                  const platform::Element& element,
                                                  const std::string& name) {
    auto value = ax.attribute(element, name);
    if (const auto* e = value.element(); e && e->valid()) return *e;
    return std::nullopt;
}

bool ComputerHelper::isSecure(const platform::Element& element) {
    auto& ax = *desktop.accessibility;
    std::string role = stringAttribute(ax, element, "AXRole");
    std::string subrole = stringAttribute(ax, element, "AXSubrole");
    return secureField(role, subrole, ax.secureEventInputEnabled());
}

platform::RunningApp ComputerHelper::inputTarget(const AllowList& allowed, bool keyboard,
                                                 const std::vector<std::string>* keys) {
    if (stopped) throw HelperError("stopped", "사용자가 컴퓨터 제어를 중지했습니다.");
    platform::RunningApp target =
        requireAllowed(desktop.workspace->frontmostApplication(), allowed);
    requireAccessibility();
    if (!keyboard) return target;

    auto& ax = *desktop.accessibility;
    platform::Element app = ax.applicationElement(target.pid);
    ax.setMessagingTimeout(app, kFocusTimeoutSeconds);
    auto focus = elementAttribute(ax, app, "AXFocusedUIElement");
    if (!focus) {
        throw HelperError("focus_unavailable", "입력 대상의 보안 상태를 확인할 수 없습니다.");
    }
    if (!isSecure(*focus)) return target;
    if (keys && permitsSecureKey(*keys)) return target;
    throw HelperError("secure_field", "보안 입력 필드에는 입력할 수 없습니다.");
}

platform::RunningApp ComputerHelper::pointerTarget(platform::Point point,
                                                   const AllowList& allowed) {
    platform::RunningApp target = inputTarget(allowed, /*keyboard=*/false, nullptr);
    auto& ax = *desktop.accessibility;
    auto element = ax.elementAtPosition(static_cast<float>(point.x), static_cast<float>(point.y));
    if (!element || !element->valid()) {
        throw HelperError("target_unavailable", "포인터 대상 앱을 확인할 수 없습니다.");
    }
    auto pid = ax.elementPid(*element);
    if (!pid || *pid != target.pid) {
        throw HelperError("not_allowed", "현재 허용된 앱의 영역에서만 입력할 수 있습니다.");
    }
    return target;
}

}  // namespace ch
