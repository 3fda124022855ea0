#pragma once

// The seam's screens and the floating panel that carries the Stop button.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace ch::platform {

struct Screen {
    Rect frame;
    Rect visibleFrame;  // without menu bar and Dock; global coordinates, y downward
};

// A panel the system may move after it was placed: where it is now can be read back.
class PanelWhereabouts {
  public:
    virtual ~PanelWhereabouts() = default;
    // Where the shown panel is now (global points, y downward); none when the system does not
    // say, and then it is where it was put.
    virtual std::optional<Rect> frame() = 0;
};

class Panel {
  public:
    virtual ~Panel() = default;
    // The panel's frame size in points.
    virtual Size size() = 0;
    // Moves the panel so that its top-left corner is at that global point (y downward).
    virtual void setTopLeft(Point topLeft) = 0;
    // Shows the panel in front of other windows without activating the helper.
    virtual void orderFront() = 0;
    // Hides the panel; it can be shown again.
    virtual void orderOut() = 0;
    // Null where the backend cannot tell where the system has put the panel since: it is then
    // where it was put.
    virtual PanelWhereabouts* whereabouts() = 0;
};

class Screens {
  public:
    virtual ~Screens() = default;
    // The main screen, or none when the platform reports none.
    virtual std::optional<Screen> mainScreen() = 0;
    // All screens in the platform's order.
    virtual std::vector<Screen> screens() = 0;
    // Makes the floating panel with the label and the button; `onStop` runs on the main loop
    // when the button is clicked. The panel starts hidden.
    virtual std::unique_ptr<Panel> createPanel(const std::string& label,
                                               const std::string& buttonTitle,
                                               std::function<void()> onStop) = 0;
};

}  // namespace ch::platform
