#include "input/mouse_button.h"

#include <string>

namespace ch {

namespace {

MouseButton buttonNamed(const Json& request, bool middle) {
    auto it = request.find("button");
    if (it == request.end() || !it->is_string()) return MouseButton::left;
    const auto& name = it->get_ref<const std::string&>();
    if (name == "left") return MouseButton::left;
    if (name == "right") return MouseButton::right;
    if (middle && name == "middle") return MouseButton::middle;
    throw HelperError("invalid_params", "마우스 버튼이 올바르지 않습니다.");
}

}  // namespace

MouseButton readButton(const Json& request) {
    return buttonNamed(request, /*middle=*/false);
}

MouseButton readMouseButton(const Json& request) {
    return buttonNamed(request, /*middle=*/true);
}

HelperError mouseFailed() {
    return HelperError("input_failed", "마우스 입력을 만들 수 없습니다.");
}

}  // namespace ch
