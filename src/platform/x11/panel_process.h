#pragma once

// The Stop panel runs in a child process of the helper: GTK cannot survive losing its display
// (it keeps working on the replies it never got and crashes), and a panel that dies alone
// leaves the helper answering. The two talk over the child's standard input and output, one
// line at a time:
//
//   child → helper   "ready W H"   once, the panel's natural size in pixels
//                    "ok"          after each command below is done and the server shows the
//                                  window so (at most about a second later)
//                    "stop"        the Stop button or Super+Shift+Escape was pressed: on
//                                  the panel itself, or seen in the user's own input
//                                  (x11_stop_listener.h) whatever grabs or covers it; once
//                                  per showing
//   helper → child   "move X Y"    top-left corner in root coordinates
//                    "show" / "hide"   the shortcut is grabbed on the root window while shown;
//                                  "ok" to "show" comes once the panel is on top as well
//
// The child ends at end of input (the helper closed the pipe or is gone) or with its display.

namespace ch::platform::x11 {

// The argument that makes the helper's executable run as the panel process; it is followed by
// the panel's label and the Stop button's title.
inline constexpr const char* kPanelProcessArgument = "--panel-process";

// The child's whole life; returns its exit status (1 when GTK cannot open the display).
int runPanelProcess(const char* label, const char* buttonTitle);

}  // namespace ch::platform::x11
