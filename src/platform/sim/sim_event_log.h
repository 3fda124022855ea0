#pragma once

// The effect-log lines of the simulated desktop's input. The log format is written in the
// numbers of Quartz events (event types, button numbers, virtual key codes, flag bits), so
// this is where the seam's events become those numbers.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/events.h"
#include "platform/mac/mac_keys.h"

namespace ch::platform::sim {

// The "type" of a pointer event's line: 1 left down, 2 left up, 3 right down, 4 right up,
// 5 moved, 6 left dragged, 7 right dragged, 25 other button down, 26 other button up,
// 27 other button dragged.
int pointerTypeNumber(const PointerInput& e);
// The "button" of a pointer event's line: 0 left, 1 right, 2 middle; a plain move says 0.
int pointerButtonNumber(const PointerInput& e);
// The "units" of a scroll line (0: pixels) and its wheels: vertical, horizontal, none.
inline constexpr int kScrollPixelUnits = 0;

// A key or text event as one logged stroke, when no keyboard layout translates it.
mac::KeyStroke plainStroke(const KeyInput& e);
mac::KeyStroke plainStroke(const TextInput& e);

nlohmann::json pointerLine(int pid, const PointerInput& e);
nlohmann::json scrollLine(int pid, const ScrollInput& e);
nlohmann::json keyLine(int pid, const mac::KeyStroke& stroke);

}  // namespace ch::platform::sim
