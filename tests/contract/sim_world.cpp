// The simulated desktop's world: a scenario with one display, both permissions granted, and
// an application and window added for each launch. The simulated desktop reads its scenario
// afresh at every call, so changing it is the world changing. What reached an application is
// read back from the effect log, in a file of the world's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/mac/mac_keys.h"
#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"
#include "world.h"

namespace ch::contract {
namespace {

using platform::sim::Scenario;
using platform::sim::SimApp;
using platform::sim::SimDesktop;
using platform::sim::SimDisplay;
using platform::sim::SimWindow;

constexpr Rect kDisplay{0, 0, 1920, 1080};

using nlohmann::json;

// A file of the world's own for the effect log, gone with the world.
class LogFile {
  public:
    LogFile() {
        std::string name =
            (std::filesystem::temp_directory_path() / "contract-log-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            ADD_FAILURE() << "cannot make a file for the effect log";
            return;
        }
        close(fd);
        path_ = name;
    }
    ~LogFile() {
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

Scenario emptyDesktop(const std::string& log) {
    Scenario s;
    s.logPath = log;
    s.screenGranted = true;
    s.accessibilityGranted = true;
    // The visible frame leaves out a menu bar, as on the system the simulation stands for.
    s.displays.push_back(SimDisplay{kDisplay, {0, 25, 1920, 1055}});
    s.mainDisplay = 0;
    // Keys go through the translation of the system the simulation stands for, where the
    // helper sends a held key's repeats; an empty layout leaves every key at its position,
    // as the US layout does.
    s.keyboardLayout = platform::mac::KeyLayout{};
    return s;
}

class SimWorld final : public World {
  public:
    SimWorld() : desktop_(emptyDesktop(log_.path()), loop_) {}

    platform::Desktop desktop() override { return desktop_.desktop(); }

    WorldApp launch(const AppPlan& plan) override {
        Scenario& s = desktop_.scenario();
        SimApp app;
        app.pid = nextPid_++;
        app.bundleId = plan.id;
        app.name = plan.id;
        s.apps.push_back(app);
        SimWindow window;
        window.pid = app.pid;
        window.frame = plan.frame;
        window.color = plan.color;
        // A new window opens over the others.
        s.windows.insert(s.windows.begin(), window);
        if (plan.widgets) addElements(app.pid, plan);
        return {app.pid, plan.id, plan.frame, plan.color};
    }

    void bringToFront(const WorldApp& app) override {
        Scenario& s = desktop_.scenario();
        s.frontmost = app.pid;
        std::stable_partition(s.windows.begin(), s.windows.end(),
                              [&](const SimWindow& w) { return w.pid == app.pid; });
    }

    void quit(const WorldApp& app) override {
        Scenario& s = desktop_.scenario();
        for (SimApp& a : s.apps) {
            if (a.pid == app.pid) a.terminated = true;
        }
        std::erase_if(s.windows, [&](const SimWindow& w) { return w.pid == app.pid; });
        // Nothing is in front until the user picks another application.
        if (s.frontmost == app.pid) s.frontmost.reset();
    }

    std::vector<Received> received(const WorldApp& app) override {
        std::vector<Received> result;
        std::ifstream in(log_.path());
        for (std::string text; std::getline(in, text);) {
            const json line = json::parse(text, nullptr, false);
            if (!line.is_object() || line.value("pid", 0) != app.pid) continue;
            const std::string kind = line.value("kind", "");
            if (kind == "mouse") {
                if (auto event = pointerEvent(line)) result.push_back(*event);
            } else if (kind == "key") {
                if (auto event = keyEvent(line)) result.push_back(*event);
            }
        }
        return result;
    }

    Rect displayFrame() override { return kDisplay; }
    void pump() override { loop_.runPending(); }
    std::chrono::milliseconds settleTime() override { return std::chrono::milliseconds(0); }

  private:
    // The press and release types of the log's pointer lines, per button.
    static std::optional<Received> pointerEvent(const json& line) {
        struct Type {
            int number;
            Received::Kind kind;
            platform::PointerButton button;
        };
        using enum platform::PointerButton;
        constexpr Type kTypes[] = {
            {1, Received::Kind::press, left},    {2, Received::Kind::release, left},
            {3, Received::Kind::press, right},   {4, Received::Kind::release, right},
            {25, Received::Kind::press, middle}, {26, Received::Kind::release, middle},
        };
        for (const Type& type : kTypes) {
            if (line.value("type", 0) != type.number) continue;
            Received event;
            event.kind = type.kind;
            event.button = type.button;
            event.at = {line.value("x", 0.0), line.value("y", 0.0)};
            return event;
        }
        return std::nullopt;
    }

    // A key line names the key by its virtual key code; text rides on none.
    static std::optional<Received> keyEvent(const json& line) {
        const int code = line.value("keyCode", -1);
        for (std::size_t i = 0; i < platform::kKeyCount; ++i) {
            const auto key = static_cast<platform::Key>(i);
            if (platform::mac::keyCode(key) != code) continue;
            Received event;
            event.kind =
                line.value("down", false) ? Received::Kind::keyDown : Received::Kind::keyUp;
            event.key = key;
            return event;
        }
        return std::nullopt;
    }

    // The application's tree as the scenario writes it: application, window, then the field
    // (which has the focus) and the button side by side in the window's upper half.
    void addElements(int pid, const AppPlan& plan) {
        const std::string prefix = std::to_string(pid) + ".";
        const Rect f = plan.frame;
        const auto element = [&](const char* role, const std::string& title, Rect at) {
            return json{{"AXRole", role},
                        {"AXTitle", title},
                        {"AXPosition", {{"point", {at.x, at.y}}}},
                        {"AXSize", {{"size", {at.width, at.height}}}},
                        {"AXEnabled", true}};
        };
        json app = {{"AXRole", "AXApplication"},
                    {"AXTitle", plan.id},
                    {"AXChildren", {{"elements", {prefix + "window"}}}}};
        json window = element("AXWindow", plan.id, f);
        window["AXChildren"] = {{"elements", {prefix + "field", prefix + "button"}}};
        json field =
            element("AXTextField", plan.widgets->field, {f.x + 10, f.y + 10, f.width / 2 - 15, 30});
        field["AXValue"] = "";
        field["AXFocused"] = true;
        json button = element("AXButton", plan.widgets->button,
                              {f.x + f.width / 2 + 5, f.y + 10, f.width / 2 - 15, 30});
        button["AXFocused"] = false;
        const Scenario parsed = Scenario::fromJson({{"elements",
                                                     {{prefix + "app", app},
                                                      {prefix + "window", window},
                                                      {prefix + "field", field},
                                                      {prefix + "button", button}}}});
        Scenario& s = desktop_.scenario();
        s.elements.insert(parsed.elements.begin(), parsed.elements.end());
        for (SimApp& a : s.apps) {
            if (a.pid != pid) continue;
            a.root = prefix + "app";
            a.focus = prefix + "field";
        }
    }

    LogFile log_;
    platform::StdMainLoop loop_;
    SimDesktop desktop_;
    int nextPid_ = 4101;
};

}  // namespace

std::unique_ptr<World> makeSimWorld() {
    return std::make_unique<SimWorld>();
}

}  // namespace ch::contract
