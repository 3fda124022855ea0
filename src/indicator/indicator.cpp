// indicator: shows or hides the panel that says the computer is being controlled and offers
// Stop. Showing it clears the Stop latch.

#include <string>

#include "common/helper_error.h"
#include "policy/helper_state.h"

namespace ch::command {

namespace {
constexpr std::string_view kPanelLabel = "Tarvel 제어 중 · ⌘⇧Esc 중지";
constexpr std::string_view kStopTitle = "중지";
constexpr double kPanelInset = 12;
}  // namespace

Json indicator(HelperState& state, const Json& request, const AllowList&) {
    static const Json kDone{{"ok", true}};
    auto& desktop = state.desktop;
    auto& panel = state.panel;
    auto on = request.find("on");
    if (on == request.end() || !on->is_boolean()) {
        throw HelperError(error::kValueRequired, "on");
    }
    if (!on->get<bool>()) {
        if (panel) panel->orderOut();
        state.panelFrame.reset();
        return kDone;
    }
    auto& screens = *desktop.screens;
    if (!panel) {
        panel = screens.createPanel(std::string(kPanelLabel), std::string(kStopTitle),
                                    [&state] { state.stopPressed(); });
        if (!panel) {
            // With no screen at all (a desktop without a display) there is nothing to show a
            // panel on, which is not an error; anywhere else a panel the backend could not
            // make is a platform failure, reported rather than dereferenced below.
            if (!screens.mainScreen() && screens.screens().empty()) {
                state.stopped = false;
                return kDone;
            }
            throw platform::PlatformError("the indicator panel could not be made");
        }
    }
    auto screen = screens.mainScreen();
    if (!screen) {
        auto all = screens.screens();
        if (all.empty()) {
            // Nothing to show it on: the command still succeeds, and so clears the latch.
            state.stopped = false;
            return kDone;
        }
        screen = all.front();
    }
    // Top-right corner 12 points inside the right edge and below the top edge of the
    // visible frame (global coordinates, y downward).
    const platform::Rect& visible = screen->visibleFrame;
    double x = visible.maxX() - panel->size().width - kPanelInset;
    double y = visible.minY() + kPanelInset;
    panel->setTopLeft({x, y});
    panel->orderFront();
    state.panelFrame = platform::Rect{x, y, panel->size().width, panel->size().height};
    // Only a command that succeeded changes state: the latch clears once the panel shows.
    state.stopped = false;
    return kDone;
}

}  // namespace ch::command
