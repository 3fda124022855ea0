#pragma once

#include "platform/geometry.h"

namespace ch::platform::mac {

// AppKit places screens and windows with the origin at the bottom-left corner of the primary
// screen and y growing upward; the seam's global space has its origin at that screen's top-left
// corner and y growing downward. `primaryTop` is the primary screen's top edge in AppKit
// coordinates (its height, as its frame starts at (0, 0)).

// An AppKit rectangle in the global space.
inline Rect globalFromAppKit(const Rect& r, double primaryTop) {
    return {r.x, primaryTop - r.y - r.height, r.width, r.height};
}

// A global point as an AppKit point; the top-left corner of a window stays its top-left corner.
inline Point appKitFromGlobal(Point p, double primaryTop) {
    return {p.x, primaryTop - p.y};
}

}  // namespace ch::platform::mac
