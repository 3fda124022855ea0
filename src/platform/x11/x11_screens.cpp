/*
 * Turns the monitors that RandR reports into screens in global coordinates and starts the panel as
 * a child process. Each query reads the monitors afresh, which also moves the connection's global
 * origin to the main monitor's corner; only then are frames converted, since the conversion goes
 * through that connection. The visible part of a screen is its monitor cut down to the current
 * workspace's work area. Without a live connection the lists are empty and no panel is made.
 */
#include "platform/x11/x11_screens.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "platform/diagnostics.h"
#include "platform/x11/x11_panel.h"

namespace ch::platform::x11 {
namespace {

struct FreeMonitors {
    void operator()(XRRMonitorInfo* info) const { XRRFreeMonitors(info); }
};

Rect toGlobal(const X11Connection& c, const Rect& root) {
    Point p = c.toGlobal(root.x, root.y);
    return {p.x, p.y, root.width, root.height};
}

// The overlap of a monitor and the work area. A monitor of 1920x1080 at (0, 0) with a work area of
// 3840x1050 at (0, 30) gives 1920x1050 at (0, 30). Rectangles that merely touch count as apart,
// and then `a` comes back whole.
Rect intersect(const Rect& a, const Rect& b) {
    double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return a;  // a work area elsewhere says nothing about this one
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

X11Screens::X11Screens(X11Connection* connection, std::string panelProgram)
    : connection_(connection), panelProgram_(std::move(panelProgram)) {
    monitors();  // sets the global origin before anything reports coordinates
}

X11Screens::~X11Screens() = default;

std::vector<X11Screens::Monitor> X11Screens::monitors() {
    std::vector<Monitor> result;
    if (!connection_ || !connection_->alive()) return result;
    Display* dpy = connection_->display();
    if (connection_->extensions().randr) {
        ErrorTrap trap(*connection_);
        int count = 0;
        const std::unique_ptr<XRRMonitorInfo[], FreeMonitors> info(
            XRRGetMonitors(dpy, connection_->root(), True, &count));
        for (int i = 0; i < count && info; ++i) {
            result.push_back({{double(info[i].x), double(info[i].y), double(info[i].width),
                               double(info[i].height)},
                              info[i].primary != 0});
        }
    }
    // Also reached when RandR is there but gave no monitors, so the list has at least one entry
    // below and `front()` is valid.
    if (result.empty()) {
        // No RandR: the whole root window is the one display.
        result.push_back({{0, 0, double(DisplayWidth(dpy, connection_->screen())),
                           double(DisplayHeight(dpy, connection_->screen()))},
                          true});
    }
    // The main display is the primary monitor; without one, the first.
    const Monitor* main = &result.front();
    for (const auto& m : result) {
        if (m.primary) {
            main = &m;
            break;
        }
    }
    connection_->setGlobalOrigin({main->rootFrame.x, main->rootFrame.y});
    return result;
}

std::vector<Screen> X11Screens::screens() {
    return screensOf(monitors());
}

// Call `monitors()` first, so that the origin is current. The result keeps the order of `list`,
// one screen per monitor, which lets `mainScreen` match the two by index.
std::vector<Screen> X11Screens::screensOf(const std::vector<Monitor>& list) {
    std::vector<Screen> result;
    if (list.empty()) return result;
    // _NET_WORKAREA holds one rectangle per workspace; the current one applies.
    std::optional<Rect> workArea;
    if (auto area = readCardinals(*connection_, connection_->root(), "_NET_WORKAREA")) {
        size_t desktop = 0;
        if (auto current = readCardinals(*connection_, connection_->root(), "_NET_CURRENT_DESKTOP");
            current && !current->empty()) {
            desktop = (*current)[0];
        }
        // Workspace 1 uses values 4 to 7, so at least 8 must be there. With a shorter list no work
        // area applies and each monitor counts as wholly visible.
        if (area->size() >= 4 * (desktop + 1)) {
            const auto& a = *area;
            workArea = Rect{double(long(a[4 * desktop])), double(long(a[4 * desktop + 1])),
                            double(a[4 * desktop + 2]), double(a[4 * desktop + 3])};
        }
    }
    for (const auto& m : list) {
        Rect visible = workArea ? intersect(m.rootFrame, *workArea) : m.rootFrame;
        result.push_back({toGlobal(*connection_, m.rootFrame), toGlobal(*connection_, visible)});
    }
    return result;
}

std::optional<Screen> X11Screens::mainScreen() {
    // One read of the monitors serves both the primary flag and the screens.
    auto list = monitors();
    auto all = screensOf(list);
    for (size_t i = 0; i < list.size() && i < all.size(); ++i) {
        if (list[i].primary) return all[i];
    }
    return std::nullopt;
}

std::unique_ptr<Panel> X11Screens::createPanel(const std::string& label,
                                               const std::string& buttonTitle,
                                               std::function<void()> onStop) {
    // On this path `onStop` is dropped without being called, and the caller gets null.
    if (!connection_ || !connection_->alive()) {
        diag("the panel cannot be made without a display");
        return nullptr;
    }
    return startChildPanel(connection_, panelProgram_, label, buttonTitle, std::move(onStop));
}

}  // namespace ch::platform::x11
