#pragma once

// The desktop's top-level windows as the window manager describes them (EWMH hints),
// shared by the workspace, the capture and the hit test.

#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

enum class WindowType {
    normal,
    dialog,
    utility,
    toolbar,
    menu,
    splash,
    dock,
    desktop,
    tooltip,
    notification,
    popup,  // override-redirect windows without a type: menus, drop-downs and the like
};

// One top-level window: a child of the root (the window manager's frame, or the window
// itself) and, when managed, the application's client window inside it.
struct TopLevel {
    Window frame = None;   // child of the root; what is stacked and drawn
    Window client = None;  // the application's window (in _NET_CLIENT_LIST), None if unmanaged
    int pid = 0;           // the owning process (see windowOwner), 0 when none
    int claimedPid = 0;    // _NET_WM_PID as the window states it, 0 when missing
    // The window names a process other than the one that made it: an impostor, or a window
    // whose maker the server cannot name. It belongs to no application.
    bool ownerDisputed = false;
    Rect bounds;            // the frame's rectangle in global coordinates (decorations included)
    bool viewable = false;  // mapped, with all its ancestors
    bool hidden = false;    // minimised or otherwise hidden (_NET_WM_STATE_HIDDEN)
    // An unmanaged window that asked the window manager to leave it alone: a pop-up of its own
    // (menu, tooltip, drag icon). Never set for a managed client, whatever its frame is.
    bool overrideRedirect = false;
    WindowType type = WindowType::normal;
    Window transientFor = None;
    bool skipTaskbar = false;
    std::string wmInstance;  // WM_CLASS instance and class
    std::string wmClass;
    std::optional<std::string> gtkApplicationId;

    // Shown on screen now.
    bool onScreen() const { return viewable && !hidden; }
    // The seam's layer for the window's type: ordinary for managed application windows and
    // dialogs; an override-redirect one of those types is a pop-up of its own.
    WindowLayer layer() const;
    // A window a taskbar would show: normal, or a dialog that stands alone; not skipped.
    bool taskbarVisible() const;
};

// The top-level windows front to back (the root's stacking order), managed and unmanaged.
// Empty when the connection is lost.
std::vector<TopLevel> listTopLevels(X11Connection& c);

// The managed windows alone, front to back, with the active one: what the workspace needs,
// in fewer requests than listTopLevels (no geometry, no unmanaged windows). Each is as
// listTopLevels describes it, except that its bounds, viewable and override-redirect flags are
// not read.
// Without a window manager, the managed windows are the mapped top-level windows that are
// not override-redirect, each its own frame, and the active one is the one that holds the X
// input focus.
struct ClientList {
    std::vector<TopLevel> windows;
    Window active = None;       // the window manager's active window, or None
    bool windowManager = true;  // false when no window manager runs
};
ClientList listClients(X11Connection& c);

// The window that takes pointer events at a root point now, and its owner (as windowOwner
// decides it): the topmost root child whose input region holds the point (InputOnly windows
// included, as the server delivers events), the deepest mapped window inside it there, and the
// _NET_WM_PID of that window or of its nearest ancestor that has one, with the process of the
// client that made it. While `draggingPid` holds a button (0: none held), the windows that go
// with the pointer — drag icons, override-redirect windows of that process — are passed
// through to the window a drop would land on. Reads the server's window tree afresh, in a few
// round trips; meant to run under a server grab so that nothing changes before the events
// that follow.
struct PointerOwner {
    int pid = 0;            // 0 when no application's
    bool window = false;    // false over the bare root
    bool disputed = false;  // the window claims a process other than its maker
};
PointerOwner pointerOwnerAt(X11Connection& c, int rootX, int rootY, int draggingPid = 0);

}  // namespace ch::platform::x11
