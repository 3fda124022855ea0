#pragma once

// The panel process's watch over the user's own input and over the stacking order, on a
// display connection of its own (GTK's connection has its own use of XInput 2).
//
// Stop: XInput 2 raw events selected on the root window reach this client whatever grabs
// other clients hold (an open menu's, a window manager's move binding) and whatever covers
// the panel. Only events whose source is one of the user's devices count: the helper's own
// input comes from the server's XTest devices, which are left out, so nothing the helper
// holds or sends can make or unmake a Stop. A press of a pointer button with the pointer over
// the Stop button's place, or Escape pressed while the user's keyboards hold Super and Shift
// (other modifiers may be held too), is a Stop.
//
// On top: every map, restack or circulation of another top-level window while the panel is
// shown puts the panel back above it.

#include <X11/Xlib.h>

#include <functional>
#include <set>

#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {

class StopListener {
  public:
    // `onStop` runs for each Stop the user makes (the caller reports one per showing).
    explicit StopListener(std::function<void()> onStop);
    ~StopListener();
    StopListener(const StopListener&) = delete;
    StopListener& operator=(const StopListener&) = delete;

    // Opens the connection and selects the events; false without a display or XInput 2.2
    // (the panel's own button and shortcut grab then remain the only ways to stop).
    bool open();
    // The connection's file descriptor, for the main loop; -1 when not open.
    int fd() const;

    // The panel's top-level window and the Stop button's place in root coordinates, while it
    // is shown; `hidden` while it is not.
    void shown(Window panel, int x, int y, int width, int height);
    void hidden();

    // Handles every event that has arrived, also those queued by other calls.
    void dispatch();
    // Whether no viewable top-level window is above the shown panel; raises it when one is.
    bool keepOnTop();

  private:
    // Handles the events already read; whether another window was mapped or restacked.
    bool dispatchQueued();
    void readDevices();
    void onRawKey(int source, int keycode, bool pressed);
    void onRawButton(int device, int source, int button);
    bool keysymDown(unsigned long a, unsigned long b) const;

    std::function<void()> onStop_;
    DisplayOwner display_;  // the listener's own connection
    int xiOpcode_ = 0;
    std::set<int> synthetic_;                 // the XTest devices' ids
    std::set<std::pair<int, int>> keysDown_;  // (device, keycode) of the user's devices
    Window panel_ = 0;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

}  // namespace ch::platform::x11
