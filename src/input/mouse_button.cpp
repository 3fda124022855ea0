/*
 * Turns the "button" entry of a JSON request into a pointer button; both readers share one lookup
 * and differ only in a flag.
 */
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
    // With the flag off, "middle" reaches the throw like an unknown word. Matching is exact, so
    // "Left" is refused.
    if (middle && name == "middle") return MouseButton::middle;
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
