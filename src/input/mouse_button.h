#pragma once

#include "common/helper_error.h"
#include "common/json.h"

namespace ch {

// A mouse button: its number on the events and the event types of its press and release.
struct MouseButton {
    int number;
    int pressType;
    int releaseType;
};

inline constexpr MouseButton kLeftButton{0, 1, 2};
inline constexpr MouseButton kRightButton{1, 3, 4};

// The request's "button": missing or not a string means the left button; only "left" and
// "right" pass.
MouseButton readButton(const Json& request);

HelperError mouseFailed();

}  // namespace ch
