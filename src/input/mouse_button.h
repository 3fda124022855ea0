#pragma once

#include "common/helper_error.h"
#include "common/json.h"

namespace ch {

// A mouse button: its number on the events and the event types of its press, its release
// and of moving the pointer while it is down.
struct MouseButton {
    int number;
    int pressType;
    int releaseType;
    int dragType;
};

inline constexpr MouseButton kLeftButton{0, 1, 2, 6};
inline constexpr MouseButton kRightButton{1, 3, 4, 7};
inline constexpr MouseButton kMiddleButton{2, 25, 26, 27};

// The request's "button": missing or not a string means the left button; only "left" and
// "right" pass.
MouseButton readButton(const Json& request);

// As readButton, with "middle" too.
MouseButton readMouseButton(const Json& request);

HelperError mouseFailed();

}  // namespace ch
