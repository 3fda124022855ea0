// Any file as a scenario: loaded, or refused with a ScenarioError (exit status 2 in the
// binary), never a crash. A loaded desktop is then used the way the helper uses it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/computer_helper.h"
#include "app/operations.h"
#include "observe/ui_tree.h"
#include "platform/mac/mac_window_levels.h"
#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace {

using namespace ch;
using namespace ch::platform;

void exercise(sim::SimDesktop& d, StdMainLoop& loop) {
    // Every attribute of every element, as seen from every app and from none.
    std::vector<int> pids{0};
    for (const auto& app : d.scenario().apps) pids.push_back(app.pid);
    std::vector<std::pair<std::string, std::string>> reads;
    for (const auto& [name, attrs] : d.scenario().elements) {
        for (const auto& [attr, value] : attrs) reads.emplace_back(name, attr);
    }
    for (int pid : pids) {
        Element app = d.accessibility().applicationElement(pid);
        d.accessibility().attribute(app, "AXFocusedUIElement");
        for (const auto& [name, attr] : reads) {
            d.accessibility().attribute(Element(std::make_shared<sim::SimElementRef>(name, pid)),
                                        attr);
        }
    }

    // The tree walk and the app queries over the same desktop.
    ComputerHelper helper(d.desktop(), [](std::string_view) {});
    for (const auto& app : d.workspace().runningApplications()) tree(helper, app, 20, 400);
    const AllowList none;
    findOperation("apps")->run(helper, Json(), none);
    try {
        findOperation("focused")->run(helper, Json(), none);
    } catch (const std::exception&) {
        // No frontmost application is a refusal, not a fault.
    }

    // Pixels of every display with every window, at a small size.
    for (std::size_t i = 0; i < d.scenario().displays.size(); ++i) {
        CaptureRequest request;
        request.display = {d.scenario().displays[i].frame, i};
        for (std::size_t w = 0; w < d.scenario().windows.size(); ++w) {
            const auto& window = d.scenario().windows[w];
            request.windows.push_back(
                {window.frame, window.onScreen, mac::windowLayerOfLevel(window.layer), {}, w});
        }
        request.width = 8;
        request.height = 8;
        d.capture().render(request);
        d.capture().captureDisplay(request, [](Outcome<Image>) {});
    }
    d.capture().shareableContent([](Outcome<ShareableContent>) {});
    loop.runPending();

    for (const auto& window : d.scenario().windows) {
        d.accessibility().hitTest(static_cast<float>(window.frame.x),
                                  static_cast<float>(window.frame.y));
    }
    d.screens().screens();
    d.screens().mainScreen();
    for (std::size_t i = 0; i < d.scenario().changes.size(); ++i) d.applyNextChange();
    for (const auto& app : d.workspace().runningApplications()) d.workspace().activate(app.pid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sim::Scenario scenario;
    try {
        scenario = sim::Scenario::fromText(text);
    } catch (const sim::ScenarioError&) {
        return 0;  // refused: the binary says so on standard error and exits with 2
    }
    // The fuzzer must not write files wherever an input points.
    scenario.logPath.reset();
    StdMainLoop loop;
    sim::SimDesktop desktop(std::move(scenario), loop);
    exercise(desktop, loop);
    return 0;
}
