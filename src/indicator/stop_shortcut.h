#pragma once

#include "platform/events.h"

namespace ch {

// The panel's Stop shortcut, as the label names it: Escape with Command (Super) and Shift,
// whatever other modifiers come with it. It is the user's alone: the helper never sends it,
// so that nothing it sends can stop it or be taken for the user's Stop.
bool isStopShortcut(platform::Key key, platform::Modifiers modifiers);

}  // namespace ch
