#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/helper_error.h"
#include "platform/platform.h"
#include "policy/allow_list.h"
#include "policy/helper_state.h"

namespace ch {

// True when secure input is on, or the role or subrole marks a password field.
bool secureField(std::string_view role, std::string_view subrole, bool secureInput);

// True when the key list is exactly one of the keys allowed into a password field.
bool permitsSecureKey(const std::vector<std::string>& keys);

// True when the element is a password field or secure input is on.
bool isSecure(HelperState& state, const platform::Element& element);

// The gates of every input command: not stopped, the frontmost application allowed, the
// accessibility permission; for the keyboard also a known focus that is no password field,
// unless `keys` is one of the keys a password field permits. Returns the target application.
platform::RunningApp inputTarget(HelperState& state, const AllowList& allowed, bool keyboard,
                                 const std::vector<std::string>* keys);

// The input gates, then the element at `point` must belong to the target application.
platform::RunningApp pointerTarget(HelperState& state, platform::Point point,
                                   const AllowList& allowed);

// The error of a point outside the allowed application's area.
HelperError outsideAllowedArea();
// The keyboard target's application offers no accessibility, so its focus cannot be known.
HelperError accessibilityOff();

// Posts a pointer event to `pid`; throws outsideAllowedArea() when the backend found, as it
// delivered the event, that the point is no longer that application's, and nothing was sent;
// throws `failed` when the platform refused it.
void postPointer(HelperState& state, int pid, const platform::MadeEvent& event,
                 const HelperError& failed);

}  // namespace ch
