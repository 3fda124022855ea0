#pragma once

// A world for the seam contracts: one backend's desktop, and the means to make the same
// situation on it that a contract then reads back through the seam. Each backend has one
// implementation (sim_world.cpp, x11_world.cpp); the contracts see only this interface.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ch::contract {

using platform::Point;
using platform::Rect;
using platform::Rgb;

// The widgets of an application the accessibility contracts read: a text field that has the
// keyboard focus and a button, named as given.
struct Widgets {
    std::string field;
    std::string button;
};

// An application the world starts: one window of one solid colour.
struct AppPlan {
    std::string id;  // what the workspace and the capture name it by
    Rect frame;      // global coordinates of the main display
    Rgb color;
    // None: a bare window, with nothing to read in the accessibility tree.
    std::optional<Widgets> widgets = std::nullopt;
};

// An application as the world made it.
struct WorldApp {
    int pid = 0;
    std::string id;
    Rect frame;  // where its window is (the world checked it)
    Rgb color;
};

// One event as it reached an application's window.
struct Received {
    enum class Kind { press, release, keyDown, keyUp };
    Kind kind = Kind::press;
    platform::PointerButton button = platform::PointerButton::left;  // press and release
    Point at;                                                        // press and release
    platform::Key key = platform::Key::a;                            // keyDown and keyUp
};

class World {
  public:
    virtual ~World() = default;
    // The backend's services; they stay valid as long as the world.
    virtual platform::Desktop desktop() = 0;
    // Starts the application and returns once its window shows. Fails the test (a fatal
    // assertion) when the world cannot make it.
    virtual WorldApp launch(const AppPlan& plan) = 0;
    // Brings the application to the front as its user would, outside the seam: the desktop
    // now treats it as the frontmost and stacks its window over the others.
    virtual void bringToFront(const WorldApp& app) = 0;
    // Ends the application, as its user quitting it would: the process ends and its windows
    // go. Returns once the process has ended.
    virtual void quit(const WorldApp& app) = 0;
    // The pointer presses and releases and the key presses and releases that reached the
    // application's window so far, in the order it got them; other events (motion, the
    // modifier keys) are left out.
    virtual std::vector<Received> received(const WorldApp& app) = 0;
    // The main display's frame as the world made it.
    virtual Rect displayFrame() = 0;
    // Runs whatever is due on the desktop's main loop, without blocking long.
    virtual void pump() = 0;
    // The longest a change may take to show through the seam: a real desktop's window
    // manager and server answer in their own time, a simulated one at once.
    virtual std::chrono::milliseconds settleTime() = 0;
};

// The worlds this test binary was built with, by name ("sim", "x11").
std::vector<std::string> worldNames();
std::unique_ptr<World> makeWorld(const std::string& name);

// Each world's maker; defined in that world's file.
std::unique_ptr<World> makeSimWorld();
std::unique_ptr<World> makeX11World();

}  // namespace ch::contract
