#include "input/mouse_button.h"

#include <string>

namespace ch {

namespace {

MouseButton buttonNamed(const Json& request, bool middle) {
    auto it = request.find("button");
    if (it == request.end() || !it->is_string()) return kLeftButton;
    const auto& name = it->get_ref<const std::string&>();
    if (name == "left") return kLeftButton;
    if (name == "right") return kRightButton;
    if (middle && name == "middle") return kMiddleButton;
    throw HelperError(error::kBadButton);
}

}  // namespace

MouseButton readButton(const Json& request) {
    return buttonNamed(request, /*middle=*/false);
}

MouseButton readMouseButton(const Json& request) {
    return buttonNamed(request, /*middle=*/true);
}

HelperError mouseFailed() {
    return HelperError(error::kNoMouseEvent);
}

}  // namespace ch
