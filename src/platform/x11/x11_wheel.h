#pragma once

// The rule that turns scroll amounts in pixels into wheel clicks. X has no pixel scrolling
// for synthetic input: a wheel turn is a press and release of buttons 4 to 7, and each
// application decides how far one click moves (GTK: about the 2/3 power of the page size,
// some 40 to 60 pixels for an ordinary view). No X headers here, so the rule can be tested
// on its own.

#include <cstdint>
#include <cstdlib>

namespace ch::platform::x11 {

// Pixels that make one wheel click.
inline constexpr int64_t kPixelsPerWheelClick = 50;

// One axis: adds the amount to what was left over, turns every whole 50 pixels into a click
// and keeps the rest, with its sign, for the next request. Amounts of opposite sign cancel
// what was left over, so small amounts to and fro never add up to a click.
class WheelAxis {
  public:
    // The signed number of clicks for this amount (positive for positive amounts).
    int64_t clicks(int64_t pixels) {
        pending_ += pixels;
        int64_t whole = pending_ / kPixelsPerWheelClick;  // truncates toward zero
        pending_ -= whole * kPixelsPerWheelClick;
        return whole;
    }
    int64_t pending() const { return pending_; }

  private:
    int64_t pending_ = 0;
};

// The X wheel buttons. The amounts keep the signs of the macOS wheel: positive vertical
// amounts turn the wheel away from the user (the view shows what is above, button 4),
// positive horizontal ones scroll to the left (button 6).
inline constexpr unsigned kWheelUp = 4;
inline constexpr unsigned kWheelDown = 5;
inline constexpr unsigned kWheelLeft = 6;
inline constexpr unsigned kWheelRight = 7;

struct WheelClicks {
    unsigned button = 0;
    int64_t count = 0;
};

inline WheelClicks verticalClicks(int64_t signedClicks) {
    return {signedClicks > 0 ? kWheelUp : kWheelDown, std::llabs(signedClicks)};
}

inline WheelClicks horizontalClicks(int64_t signedClicks) {
    return {signedClicks > 0 ? kWheelLeft : kWheelRight, std::llabs(signedClicks)};
}

}  // namespace ch::platform::x11
