#include "indicator/stop_shortcut.h"

namespace ch {

bool isStopShortcut(platform::Key key, platform::Modifiers modifiers) {
    return key == platform::Key::escape && modifiers.has(platform::Modifier::command) &&
           modifiers.has(platform::Modifier::shift);
}

}  // namespace ch
