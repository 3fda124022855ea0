#pragma once

// The simulated desktop: applications, windows, displays, accessibility elements, the
// panel and permissions, held in memory and loaded from a scenario. Every effect goes to
// the effect log.

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ax_attributes.h"
#include "platform/mac/mac_keys.h"
#include "platform/platform.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_screens.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_workspace.h"

namespace ch::platform::sim {

// A scenario that cannot be used; `what()` is the one line for standard error.
class ScenarioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One attribute as the scenario writes it.
struct SimAttr {
    enum class Kind { value, element, elements, fail };
    Kind kind = Kind::value;
    AttrValue value;                 // for Kind::value (none for JSON null)
    std::vector<std::string> names;  // for element (one name) and elements
    double delayMs = 0;
};
using SimElementAttrs = std::map<std::string, SimAttr, std::less<>>;

struct SimApp {
    int pid = 0;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
    int policy = 0;
    bool terminated = false;
    bool activates = true;
    std::optional<std::string> root;
    std::optional<std::string> focus;
    bool unresponsive = false;
};

struct SimWindow {
    int pid = 0;
    Rect frame;
    int layer = 0;  // a macOS window level, as the scenario gives it (0: ordinary)
    bool onScreen = true;
    Rgb color{0x80, 0x80, 0x80};
    bool ownerKnown = true;
    double hitTestDelayMs = 0;
    double busyUntilMs = 0;  // its content changes until then (ms after the process started)
};

struct SimDisplay {
    Rect frame;
    Rect visibleFrame;
};

struct SimChange {
    std::optional<std::optional<int>> frontmost;
    std::optional<bool> secureInput;
    std::optional<bool> screen;
    std::optional<bool> accessibility;
    std::vector<int> terminated;
    std::map<std::string, SimElementAttrs, std::less<>> elements;
    std::optional<Point> panelMove;
};

struct Scenario {
    OsVersion osVersion{14, 2, 0};
    bool screenGranted = false;
    bool accessibilityGranted = false;
    bool grantScreenOnRequest = false;
    bool grantAccessibilityOnRequest = false;
    bool secureInput = false;
    std::optional<std::string> logPath;
    std::optional<int> frontmost;
    std::vector<SimApp> apps;
    std::vector<SimDisplay> displays;
    std::optional<int> mainDisplay = 0;
    std::vector<SimWindow> windows;
    std::map<std::string, SimElementAttrs, std::less<>> elements;
    bool contentError = false;
    std::set<int> displayErrors;
    double contentDelayMs = 0;
    double delayMs = 0;
    bool captureAnswers = true;
    // The process-wide messaging timeout the macOS backend sets at start; none: not modelled.
    std::optional<double> processTimeoutMs;
    // Key events go through the macOS translation with this layout; none: posted as made.
    std::optional<mac::KeyLayout> keyboardLayout;
    bool failEventCreation = false;
    Point pointer;  // where the pointer is; every posted pointer event moves it
    std::vector<SimChange> changes;

    // Reads a scenario object; throws ScenarioError when it is malformed.
    static Scenario fromJson(const nlohmann::json& json);
    // Reads a scenario from the text of a file; throws ScenarioError when it is malformed.
    static Scenario fromText(std::string_view text);
    // Reads a scenario file; throws ScenarioError when it cannot be read or is malformed.
    static Scenario fromFile(const std::string& path);
};

// The simulated element: equal exactly when the names are equal. `pid` says which
// application the reference was reached from, for that application's timeouts.
class SimElementRef final : public ElementRef {
  public:
    SimElementRef(std::string elementName, int ownerPid, bool isOwnerKnown = true)
        : name(std::move(elementName)), pid(ownerPid), ownerKnown(isOwnerKnown) {}
    bool equals(const ElementRef& other) const override;
    std::size_t hash() const override { return std::hash<std::string>()(name); }

    std::string name;
    int pid;
    bool ownerKnown;
};

class SimDesktop final {
  public:
    SimDesktop(Scenario scenario, MainLoop& loop);
    ~SimDesktop();

    Desktop desktop();

    // The Stop button: logs the press and runs the handler set here (the helper's action).
    void pressStop();
    // A press that came before any handler was set is handed to this one at once.
    void setStopHandler(std::function<void()> handler);
    // The panel's Stop action, taken only while no handler is set.
    void offerStopHandler(std::function<void()> handler);
    // Applies the next scenario change; does nothing when none is left.
    void applyNextChange();

    Scenario& scenario() { return scenario_; }
    MainLoop& loop() { return loop_; }
    // The input service, over this desktop's scenario and log.
    SimEvents& events() { return events_; }
    // Simulated time spent in delayed and timed-out reads so far.
    std::chrono::nanoseconds simulatedTime() const { return simulated_; }
    // The simulated clock: real time plus the simulated time spent so far.
    std::chrono::steady_clock::time_point now() const;
    // When the desktop was made (real time): scenario times count from here.
    std::chrono::steady_clock::time_point started() const { return start_; }
    // The scenario's application of that process, or none.
    const SimApp* findApp(int pid) const;

    // The services of their own, over this desktop's scenario, log and clock.
    SimSystem& system() { return system_; }
    SimPermissions& permissions() { return permissions_; }
    SimWorkspace& workspace() { return workspace_; }
    SimCapture& capture() { return capture_; }
    SimActivity& activity() { return activity_; }
    SimScreens& screens() { return screens_; }
    SimAccessibility& accessibility() { return accessibility_; }
    // Writes one effect line (the "t" key is added here).
    void log(nlohmann::json entry);

  private:
    SimApp* findApp(int pid);
    // The first on-screen window (front to back) whose frame holds the point, or none.
    const SimWindow* windowAt(Point point) const;
    void advance(double ms);

    friend class SimEvents;
    friend class SimAccessibility;

    Scenario scenario_;
    MainLoop& loop_;
    std::FILE* logFile_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds simulated_{0};
    std::function<void()> stopHandler_;
    bool stopPending_ = false;  // pressed before the helper could take it
    size_t nextChange_ = 0;

    SimSystem system_{*this};
    SimPermissions permissions_{*this};
    SimWorkspace workspace_{*this};
    SimCapture capture_{*this};
    SimActivity activity_{*this};
    SimScreens screens_{*this};
    SimEvents events_{*this};
    SimAccessibility accessibility_{*this};
};

}  // namespace ch::platform::sim
