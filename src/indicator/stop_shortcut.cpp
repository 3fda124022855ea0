/*
 * Tests a key code and a flag word against Escape, Command and Shift, whose values are looked up
 * once, on the first call.
 */
#include "indicator/stop_shortcut.h"

#include "platform/key_tables.h"

namespace ch {

bool isStopShortcut(uint16_t keyCode, uint64_t flags) {
    static const uint16_t escape = keyCodeTable().at("escape");
    static const uint64_t command = *modifierFlag("cmd");
    static const uint64_t shift = *modifierFlag("shift");
    return keyCode == escape && (flags & command) != 0 && (flags & shift) != 0;
}

}  // namespace ch
