#pragma once

// The Stop panel's supervisor: the helper's side of the panel process (panel_process.h).

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The panel, shown by a child process running `program` (the helper's own executable), started
// now; none when it could not be started on the display. `onStop` runs on the main loop when
// the Stop button is pressed.
std::unique_ptr<Panel> startChildPanel(X11Connection* connection, std::string program,
                                       std::string label, std::string buttonTitle,
                                       std::function<void()> onStop);

}  // namespace ch::platform::x11
