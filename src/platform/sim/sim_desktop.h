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
    int layer = 0;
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

class SimPanel;

class SimDesktop final : public SystemInfo,
                         public Permissions,
                         public Workspace,
                         public Events,
                         public ScreenCapture,
                         public Screens,
                         public ScreenActivity {
  public:
    static constexpr double kPanelWidth = 240;
    static constexpr double kPanelHeight = 36;

    SimDesktop(Scenario scenario, MainLoop& loop);
    ~SimDesktop() override;

    Desktop desktop();

    // The Stop button: logs the press and runs the handler set here (the helper's action).
    void pressStop();
    // A press that came before any handler was set is handed to this one at once.
    void setStopHandler(std::function<void()> handler);
    // Applies the next scenario change; does nothing when none is left.
    void applyNextChange();

    Scenario& scenario() { return scenario_; }
    // Simulated time spent in delayed and timed-out reads so far.
    std::chrono::nanoseconds simulatedTime() const { return simulated_; }

    // SystemInfo: the simulated desktop stands for macOS, version gate included.
    OsFamily osFamily() override { return OsFamily::macOS; }
    OsVersion osVersion() override { return scenario_.osVersion; }
    std::chrono::steady_clock::time_point now() override;
    // Permissions
    bool screenCaptureGranted() override { return scenario_.screenGranted; }
    void requestScreenCapture() override;
    bool accessibilityGranted() override { return scenario_.accessibilityGranted; }
    void requestAccessibility() override;
    // Workspace
    std::vector<RunningApp> runningApplications() override;
    std::optional<RunningApp> frontmostApplication() override;
    bool activate(int pid) override;
    // Accessibility and element actions
    SimAccessibility& accessibility() { return accessibility_; }
    // Events
    std::shared_ptr<EventSourceHandle> createSource() override;
    std::optional<SyntheticEvent> createMouseEvent(EventSourceHandle* source, int type, Point point,
                                                   int button) override;
    std::optional<SyntheticEvent> createScrollEvent(EventSourceHandle* source, int units,
                                                    int wheelCount, int32_t wheel1, int32_t wheel2,
                                                    int32_t wheel3) override;
    std::optional<SyntheticEvent> createKeyEvent(EventSourceHandle* source, uint16_t keyCode,
                                                 bool down) override;
    bool postToPid(int pid, const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override { return scenario_.pointer; }
    // With the macOS translation, held keys repeat as the helper sends them, at macOS's
    // default rate.
    std::optional<KeyRepeat> keyRepeat() override;
    // ScreenCapture
    void shareableContent(Completion<ShareableContent> done) override;
    void captureDisplay(const CaptureRequest& request, Completion<Image> done) override;
    // Screens
    std::optional<Screen> mainScreen() override;
    std::vector<Screen> screens() override;
    std::unique_ptr<Panel> createPanel(const std::string& label, const std::string& buttonTitle,
                                       std::function<void()> onStop) override;

    // ScreenActivity
    std::unique_ptr<ActivityWatch> watch(const std::vector<CaptureWindow>& windows,
                                         const std::vector<CaptureDisplay>& displays) override;

    // Writes one effect line (the "t" key is added here).
    void log(nlohmann::json entry);
    // Renders one display as the capture service would; exposed for tests.
    Image render(const CaptureRequest& request) const;

  private:
    const SimApp* findApp(int pid) const;
    SimApp* findApp(int pid);
    // The first on-screen window (front to back) whose frame holds the point, or none.
    const SimWindow* windowAt(Point point) const;
    void advance(double ms);
    void logKey(int pid, const mac::KeyStroke& stroke);

    friend class SimPanel;
    friend class SimAccessibility;

    Scenario scenario_;
    MainLoop& loop_;
    std::FILE* logFile_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds simulated_{0};
    std::function<void()> stopHandler_;
    bool stopPending_ = false;  // pressed before the helper could take it
    size_t nextChange_ = 0;
    SimPanel* panel_ = nullptr;  // the panel made last, while it exists
    SimAccessibility accessibility_;
};

}  // namespace ch::platform::sim
