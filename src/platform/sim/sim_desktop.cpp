#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json.h"
#include "platform/text.h"

namespace ch::platform::sim {
namespace {

using nlohmann::json;

// A delay longer than this outlasts every budget the helper has (the longest is the tree
// walk's 8 seconds), so it is cut to this: the read or capture does not answer in time, and
// the clocks stay far inside their range.
constexpr double kLongestDelayMs = 3600.0 * 1000;
// The simulated clock stops here (about a century) rather than overflow.
constexpr std::chrono::nanoseconds kLongestSimulatedTime = std::chrono::hours(24 * 365 * 100);

std::chrono::nanoseconds delayFor(double ms) {
    if (!(ms > 0)) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(std::min(ms, kLongestDelayMs)));
}

// The pixel row or column where an edge falls, inside [0, limit]. Edges far outside the
// display, even beyond the int range or infinite, land on its border.
int pixelEdge(double edge, int limit) {
    if (!(edge > 0)) return 0;
    if (edge >= limit) return limit;
    return static_cast<int>(std::ceil(edge - 0.5));
}

class SimEventSource final : public EventSourceHandle {};

}  // namespace

class SimPanel final : public Panel {
  public:
    explicit SimPanel(SimDesktop& desktop) : desktop_(desktop) { desktop_.panel_ = this; }
    ~SimPanel() override {
        if (desktop_.panel_ == this) desktop_.panel_ = nullptr;
    }
    SimPanel(const SimPanel&) = delete;
    SimPanel& operator=(const SimPanel&) = delete;
    Size size() override { return {SimDesktop::kPanelWidth, SimDesktop::kPanelHeight}; }
    void setTopLeft(Point topLeft) override { topLeft_ = topLeft; }
    void orderFront() override {
        visible_ = true;
        desktop_.log({{"kind", "panel"},
                      {"visible", true},
                      {"x", topLeft_.x},
                      {"y", topLeft_.y},
                      {"width", SimDesktop::kPanelWidth},
                      {"height", SimDesktop::kPanelHeight}});
    }
    void orderOut() override {
        visible_ = false;
        desktop_.log({{"kind", "panel"}, {"visible", false}});
    }
    std::optional<Rect> frame() override {
        if (!visible_) return std::nullopt;
        return Rect{topLeft_.x, topLeft_.y, SimDesktop::kPanelWidth, SimDesktop::kPanelHeight};
    }
    // Someone else moved it (a scenario change): nothing is logged, as no call of the helper's
    // showed it.
    void moveTo(Point topLeft) { topLeft_ = topLeft; }

  private:
    SimDesktop& desktop_;
    Point topLeft_;
    bool visible_ = false;
};

bool SimElementRef::equals(const ElementRef& other) const {
    const auto* o = dynamic_cast<const SimElementRef*>(&other);
    return o && o->name == name;
}

SimDesktop::SimDesktop(Scenario scenario, MainLoop& loop)
    : scenario_(std::move(scenario)),
      loop_(loop),
      start_(std::chrono::steady_clock::now()),
      accessibility_(*this) {
    if (scenario_.logPath) {
        logFile_ = std::fopen(scenario_.logPath->c_str(), "a");
        if (!logFile_) throw ScenarioError("cannot open the effect log: " + *scenario_.logPath);
    }
}

SimDesktop::~SimDesktop() {
    if (logFile_) std::fclose(logFile_);
}

Desktop SimDesktop::desktop() {
    Desktop d{&loop_, this, this, this, &accessibility_, this, this, this};
    d.elementActions = &accessibility_;
    d.activity = this;
    return d;
}

void SimDesktop::log(json entry) {
    if (!logFile_) return;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                    .count();
    entry["t"] = std::floor(ms * 1000) / 1000;
    auto line = serializeLine(entry);
    if (!line) return;
    *line += '\n';
    std::fwrite(line->data(), 1, line->size(), logFile_);
    std::fflush(logFile_);
}

std::chrono::steady_clock::time_point SimDesktop::now() {
    return std::chrono::steady_clock::now() + simulated_;
}

void SimDesktop::advance(double ms) {
    const std::chrono::nanoseconds step = delayFor(ms);
    simulated_ =
        simulated_ > kLongestSimulatedTime - step ? kLongestSimulatedTime : simulated_ + step;
}

void SimDesktop::pressStop() {
    log({{"kind", "stop"}});
    if (stopHandler_) {
        stopHandler_();
    } else {
        // The helper object does not exist yet (start-up): it gets the press once it does.
        stopPending_ = true;
    }
}

void SimDesktop::setStopHandler(std::function<void()> handler) {
    stopHandler_ = std::move(handler);
    if (stopPending_ && stopHandler_) {
        stopPending_ = false;
        stopHandler_();
    }
}

void SimDesktop::applyNextChange() {
    if (nextChange_ >= scenario_.changes.size()) return;
    size_t index = nextChange_++;
    const SimChange& change = scenario_.changes[index];
    if (change.frontmost) scenario_.frontmost = *change.frontmost;
    if (change.secureInput) scenario_.secureInput = *change.secureInput;
    if (change.screen) scenario_.screenGranted = *change.screen;
    if (change.accessibility) scenario_.accessibilityGranted = *change.accessibility;
    for (int pid : change.terminated) {
        for (auto& app : scenario_.apps) {
            if (app.pid == pid) app.terminated = true;
        }
    }
    for (const auto& [name, attrs] : change.elements) {
        auto& target = scenario_.elements[name];
        for (const auto& [attrName, attr] : attrs) target[attrName] = attr;
    }
    if (change.panelMove && panel_) panel_->moveTo(*change.panelMove);
    log({{"kind", "change"}, {"index", index}});
}

// ---- Permissions

void SimDesktop::requestScreenCapture() {
    log({{"kind", "request"}, {"permission", "screen"}});
    if (scenario_.grantScreenOnRequest) scenario_.screenGranted = true;
}

void SimDesktop::requestAccessibility() {
    log({{"kind", "request"}, {"permission", "accessibility"}});
    if (scenario_.grantAccessibilityOnRequest) scenario_.accessibilityGranted = true;
}

// ---- Workspace

const SimApp* SimDesktop::findApp(int pid) const {
    for (const auto& app : scenario_.apps) {
        if (app.pid == pid) return &app;
    }
    return nullptr;
}

SimApp* SimDesktop::findApp(int pid) {
    return const_cast<SimApp*>(std::as_const(*this).findApp(pid));
}

std::vector<RunningApp> SimDesktop::runningApplications() {
    std::vector<RunningApp> result;
    result.reserve(scenario_.apps.size());
    for (const auto& app : scenario_.apps) {
        result.push_back({app.pid, app.bundleId, app.name, app.policy,
                          scenario_.frontmost == app.pid, app.terminated});
    }
    return result;
}

std::optional<RunningApp> SimDesktop::frontmostApplication() {
    if (!scenario_.frontmost) return std::nullopt;
    const SimApp* app = findApp(*scenario_.frontmost);
    if (!app) return std::nullopt;
    return RunningApp{app->pid, app->bundleId, app->name, app->policy, true, app->terminated};
}

bool SimDesktop::activate(int pid) {
    const SimApp* app = findApp(pid);
    bool accepted = app && app->activates;
    log({{"kind", "activate"}, {"pid", pid}, {"accepted", accepted}});
    if (accepted) scenario_.frontmost = pid;
    return accepted;
}

// ---- Hit testing, for the events and the accessibility service

const SimWindow* SimDesktop::windowAt(Point point) const {
    for (const SimWindow& w : scenario_.windows) {
        if (w.onScreen && w.frame.contains(point)) return &w;
    }
    return nullptr;
}

// ---- Events

std::shared_ptr<EventSourceHandle> SimDesktop::createSource() {
    return std::make_shared<SimEventSource>();
}

std::optional<SyntheticEvent> SimDesktop::createMouseEvent(EventSourceHandle*, int type,
                                                           Point point, int button) {
    if (scenario_.failEventCreation) return std::nullopt;
    return mouseEvent(type, point, button);
}

std::optional<SyntheticEvent> SimDesktop::createScrollEvent(EventSourceHandle*, int units,
                                                            int wheelCount, int32_t wheel1,
                                                            int32_t wheel2, int32_t wheel3) {
    if (scenario_.failEventCreation) return std::nullopt;
    return scrollEvent(units, wheelCount, wheel1, wheelCount >= 2 ? wheel2 : 0,
                       wheelCount >= 3 ? wheel3 : 0);
}

std::optional<SyntheticEvent> SimDesktop::createKeyEvent(EventSourceHandle*, uint16_t keyCode,
                                                         bool down) {
    if (scenario_.failEventCreation) return std::nullopt;
    return keyEvent(keyCode, down);
}

namespace {

// A release goes where its press went, whatever is under the pointer now.
bool isRelease(int mouseType) {
    return mouseType == 2 || mouseType == 4 || mouseType == 26;
}

}  // namespace

bool SimDesktop::postToPid(int pid, const SyntheticEvent& e) {
    if (e.kind != EventKind::key) {
        // As a window system does: the window under the point when the event arrives takes
        // it, so one that came to the front since the check refuses it.
        if (!(e.kind == EventKind::mouse && isRelease(e.mouseType))) {
            const SimWindow* w = windowAt(e.location);
            if (!w || !w->ownerKnown || w->pid != pid) return false;
        }
        scenario_.pointer = e.location;
    }
    switch (e.kind) {
        case EventKind::mouse:
            log({{"kind", "mouse"},
                 {"pid", pid},
                 {"type", e.mouseType},
                 {"button", e.mouseButton},
                 {"x", e.location.x},
                 {"y", e.location.y},
                 {"clickState", e.clickState}});
            break;
        case EventKind::scroll:
            log({{"kind", "scroll"},
                 {"pid", pid},
                 {"x", e.location.x},
                 {"y", e.location.y},
                 {"wheel1", e.wheel1},
                 {"wheel2", e.wheel2},
                 {"wheel3", e.wheel3},
                 {"units", e.scrollUnits}});
            break;
        case EventKind::key:
            if (scenario_.keyboardLayout) {
                for (const auto& stroke : mac::keyStrokes(e, &*scenario_.keyboardLayout)) {
                    logKey(pid, stroke);
                }
                break;
            }
            logKey(pid, {e.keyCode, e.keyDown, false, false, e.flags, e.text});
            break;
    }
    return true;
}

void SimDesktop::logKey(int pid, const mac::KeyStroke& stroke) {
    json entry = {{"kind", "key"},         {"pid", pid},
                  {"down", stroke.down},   {"keyCode", stroke.keyCode},
                  {"flags", stroke.flags}, {"text", utf16ToUtf8(stroke.text)}};
    if (stroke.autorepeat) entry["autorepeat"] = true;
    log(std::move(entry));
}

std::optional<KeyRepeat> SimDesktop::keyRepeat() {
    if (!scenario_.keyboardLayout) return std::nullopt;
    return KeyRepeat{std::chrono::milliseconds(500), std::chrono::milliseconds(100)};
}

// ---- Screen capture

void SimDesktop::shareableContent(Completion<ShareableContent> done) {
    if (!scenario_.captureAnswers) return;
    auto finish = [this, done = std::move(done)] {
        if (scenario_.contentError) {
            done({std::nullopt, "the shareable content is not available"});
            return;
        }
        ShareableContent content;
        for (size_t i = 0; i < scenario_.windows.size(); ++i) {
            const SimWindow& w = scenario_.windows[i];
            const SimApp* app = findApp(w.pid);
            content.windows.push_back(
                {w.frame, w.onScreen, w.layer, app ? app->bundleId : std::nullopt, i});
        }
        for (size_t i = 0; i < scenario_.displays.size(); ++i) {
            content.displays.push_back({scenario_.displays[i].frame, i});
        }
        done({std::move(content), {}});
    };
    loop_.addTimer(delayFor(scenario_.contentDelayMs), std::move(finish));
}

void SimDesktop::captureDisplay(const CaptureRequest& request, Completion<Image> done) {
    if (!scenario_.captureAnswers) return;
    auto finish = [this, request, done = std::move(done)] {
        if (scenario_.displayErrors.contains(static_cast<int>(request.display.id))) {
            done({std::nullopt, "the display capture failed"});
            return;
        }
        done({render(request), {}});
    };
    loop_.addTimer(delayFor(scenario_.delayMs), std::move(finish));
}

Image SimDesktop::render(const CaptureRequest& request) const {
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
        if (it->id >= scenario_.windows.size()) continue;
        const SimWindow& w = scenario_.windows[it->id];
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
    SimActivityWatch(SimDesktop& desktop, std::chrono::steady_clock::time_point busyUntil,
                     std::chrono::steady_clock::time_point began)
        : desktop_(desktop), busyUntil_(busyUntil), began_(began) {}
    std::optional<std::chrono::steady_clock::time_point> lastChange() override {
        if (busyUntil_ <= began_) return std::nullopt;
        return std::min(desktop_.now(), busyUntil_);
    }

  private:
    SimDesktop& desktop_;
    std::chrono::steady_clock::time_point busyUntil_;
    std::chrono::steady_clock::time_point began_;
};

}  // namespace

std::unique_ptr<ActivityWatch> SimDesktop::watch(const std::vector<CaptureWindow>& windows,
                                                 const std::vector<CaptureDisplay>&) {
    double busyMs = 0;
    for (const CaptureWindow& w : windows) {
        if (w.id < scenario_.windows.size()) {
            busyMs = std::max(busyMs, scenario_.windows[w.id].busyUntilMs);
        }
    }
    // Scenario times count from the start of the process in real time; the watch answers on
    // the simulated clock, which runs ahead by the simulated time spent so far.
    const auto busyUntil =
        start_ + simulated_ +
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::milli>(std::clamp(busyMs, 0.0, kLongestDelayMs)));
    return std::make_unique<SimActivityWatch>(*this, busyUntil, now());
}

// ---- Screens

std::vector<Screen> SimDesktop::screens() {
    std::vector<Screen> result;
    for (const auto& d : scenario_.displays) result.push_back({d.frame, d.visibleFrame});
    return result;
}

std::optional<Screen> SimDesktop::mainScreen() {
    if (!scenario_.mainDisplay) return std::nullopt;
    int index = *scenario_.mainDisplay;
    if (index < 0 || static_cast<size_t>(index) >= scenario_.displays.size()) return std::nullopt;
    const auto& d = scenario_.displays[index];
    return Screen{d.frame, d.visibleFrame};
}

std::unique_ptr<Panel> SimDesktop::createPanel(const std::string&, const std::string&,
                                               std::function<void()> onStop) {
    // The simulated Stop button is SIGUSR1, which reaches the helper through pressStop even
    // before a panel exists; the panel's own handler is the same action.
    if (!stopHandler_) stopHandler_ = std::move(onStop);
    return std::make_unique<SimPanel>(*this);
}

}  // namespace ch::platform::sim
