#include "platform/sim/sim_capture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/mac/mac_window_levels.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_time.h"

namespace ch::platform::sim {
namespace {

// From this version on the system can leave the menu bar out of a display capture.
constexpr OsVersion kMenuBarFilterOs{14, 2, 0};

// The pixel row or column where an edge falls, inside [0, limit]. Edges far outside the
// display, even beyond the int range or infinite, land on its border.
int pixelEdge(double edge, int limit) {
    if (!(edge > 0)) return 0;
    if (edge >= limit) return limit;
    return static_cast<int>(std::ceil(edge - 0.5));
}

}  // namespace

CaptureCapabilities SimCapture::capabilities() {
    CaptureCapabilities can;
    can.leavesOutMenuBar = world_.scenario().osVersion >= kMenuBarFilterOs;
    return can;
}

void SimCapture::shareableContent(Completion<ShareableContent> done) {
    const Scenario& scenario = world_.scenario();
    if (!scenario.captureAnswers) return;
    auto finish = [done = std::move(done)](SimCapture& self) {
        const SimDesktop& world = self.world_;
        const Scenario& current = self.world_.scenario();
        if (current.contentError) {
            done({std::nullopt, "the shareable content is not available"});
            return;
        }
        ShareableContent content;
        for (size_t i = 0; i < current.windows.size(); ++i) {
            const SimWindow& w = current.windows[i];
            const SimApp* app = world.findApp(w.pid);
            // The scenario's layer is a macOS window level, as the system would report it.
            content.windows.push_back({w.frame, w.onScreen, mac::windowLayerOfLevel(w.layer),
                                       app ? app->bundleId : std::nullopt, i});
        }
        for (size_t i = 0; i < current.displays.size(); ++i) {
            content.displays.push_back({current.displays[i].frame, i});
        }
        done({std::move(content), {}});
    };
    world_.loop().addTimer(delayFor(scenario.contentDelayMs), lifeline_.guard(std::move(finish)));
}

void SimCapture::captureDisplay(const CaptureRequest& request, Completion<Image> done) {
    const Scenario& scenario = world_.scenario();
    if (!scenario.captureAnswers) return;
    auto finish = [request, done = std::move(done)](SimCapture& self) {
        if (self.world_.scenario().displayErrors.contains(static_cast<int>(request.display.id))) {
            done({std::nullopt, "the display capture failed"});
            return;
        }
        done({self.render(request), {}});
    };
    world_.loop().addTimer(delayFor(scenario.delayMs), lifeline_.guard(std::move(finish)));
}

Image SimCapture::render(const CaptureRequest& request) const {
    const Scenario& scenario = world_.scenario();
    Image image;
    image.width = std::max(1, request.width);
    image.height = std::max(1, request.height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    auto fill = [&](int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width * 4;
            for (int x = x0; x < x1; ++x) {
                row[x * 4 + 0] = c.r;
                row[x * 4 + 1] = c.g;
                row[x * 4 + 2] = c.b;
                row[x * 4 + 3] = 255;
            }
        }
    };
    fill(0, 0, image.width, image.height, request.background);
    const Rect& d = request.display.frame;
    double sx = d.width > 0 ? image.width / d.width : 0;
    double sy = d.height > 0 ? image.height / d.height : 0;
    // A pixel shows a window when the pixel's centre lies inside the window's frame.
    // Windows are listed front to back; draw back to front so the frontmost ends on top.
    for (auto it = request.windows.rbegin(); it != request.windows.rend(); ++it) {
        if (it->id >= scenario.windows.size()) continue;
        const SimWindow& w = scenario.windows[it->id];
        int x0 = pixelEdge((w.frame.minX() - d.minX()) * sx, image.width);
        int x1 = pixelEdge((w.frame.maxX() - d.minX()) * sx, image.width);
        int y0 = pixelEdge((w.frame.minY() - d.minY()) * sy, image.height);
        int y1 = pixelEdge((w.frame.maxY() - d.minY()) * sy, image.height);
        fill(x0, y0, x1, y1, w.color);
    }
    return image;
}

// ---- Screen activity

namespace {

// A busy window changes until its time is up; the watch reports the latest such moment so far.
class SimActivityWatch final : public ActivityWatch {
  public:
    SimActivityWatch(SimDesktop& world, std::chrono::steady_clock::time_point busyUntil,
                     std::chrono::steady_clock::time_point began)
        : world_(world), busyUntil_(busyUntil), began_(began) {}
    std::optional<std::chrono::steady_clock::time_point> lastChange() override {
        if (busyUntil_ <= began_) return std::nullopt;
        return std::min(world_.now(), busyUntil_);
    }

  private:
    SimDesktop& world_;
    std::chrono::steady_clock::time_point busyUntil_;
    std::chrono::steady_clock::time_point began_;
};

}  // namespace

std::unique_ptr<ActivityWatch> SimActivity::watch(const std::vector<CaptureWindow>& windows,
                                                  const std::vector<CaptureDisplay>&) {
    const Scenario& scenario = world_.scenario();
    double busyMs = 0;
    for (const CaptureWindow& w : windows) {
        if (w.id < scenario.windows.size()) {
            busyMs = std::max(busyMs, scenario.windows[w.id].busyUntilMs);
        }
    }
    // Scenario times count from the start of the process in real time; the watch answers on
    // the simulated clock, which runs ahead by the simulated time spent so far.
    const auto busyUntil =
        world_.started() + world_.simulatedTime() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::milli>(std::clamp(busyMs, 0.0, kLongestDelayMs)));
    return std::make_unique<SimActivityWatch>(world_, busyUntil, world_.now());
}

}  // namespace ch::platform::sim
