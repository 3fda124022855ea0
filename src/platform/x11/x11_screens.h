#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The RandR monitors as screens (the primary monitor is the main screen) and the panel, which
// `panelProgram` (the helper's own executable) shows as a child process.
class X11Screens final : public Screens {
  public:
    // `connection` is null when there is no display. Without a program there is no panel.
    X11Screens(X11Connection* connection, std::string panelProgram);
    ~X11Screens() override;

    std::optional<Screen> mainScreen() override;
    std::vector<Screen> screens() override;
    std::unique_ptr<Panel> createPanel(const std::string& label, const std::string& buttonTitle,
                                       std::function<void()> onStop) override;

    // The monitors in root coordinates, the primary one first flagged; refreshes the
    // connection's global origin.
    struct Monitor {
        Rect rootFrame;
        bool primary = false;
    };
    std::vector<Monitor> monitors();

  private:
    // The screens of these monitors, with the current work area as their visible frames.
    std::vector<Screen> screensOf(const std::vector<Monitor>& list);

    X11Connection* connection_;
    std::string panelProgram_;
};

}  // namespace ch::platform::x11
