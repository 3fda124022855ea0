#pragma once

#include "common/helper_error.h"
#include "common/json.h"
#include "platform/events.h"

namespace ch {

using MouseButton = platform::PointerButton;

// The request's "button": missing or not a string means the left button; only "left" and
// "right" pass.
MouseButton readButton(const Json& request);

// As readButton, with "middle" too.
MouseButton readMouseButton(const Json& request);

HelperError mouseFailed();

}  // namespace ch
