#pragma once

// The seam's screen capture and screen activity: the windows and displays there are, a
// picture of one display showing only some windows, and a watch on what windows show.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/completion.h"
#include "platform/geometry.h"

namespace ch::platform {

// ---- Screen capture -------------------------------------------------------------------------

// Where a window is kept in the stacking order, by what it is for. Each backend translates its
// own levels or window types into these; the core shows only ordinary windows.
enum class WindowLayer {
    desktop,   // behind every application window: the desktop's own background and icons
    ordinary,  // an application's document windows and dialogs
    floating,  // kept above the ordinary ones: palettes, tool bars, splash screens, the
               // helper's own windows
    dock,      // the system's bars: docks, task bars, the menu bar, status items
    popUp,     // menus, drop-downs and other short-lived pop-ups
    overlay,   // above everything: tooltips, notifications, screen savers, the cursor
};

struct CaptureWindow {
    Rect frame;
    bool onScreen = false;
    WindowLayer layer = WindowLayer::ordinary;
    std::optional<std::string> bundleId;  // of the owning application; none when unknown
    uint64_t id = 0;                      // backend's window identity
};

struct CaptureDisplay {
    Rect frame;
    uint64_t id = 0;  // backend's display identity
};

struct ShareableContent {
    std::vector<CaptureWindow> windows;
    std::vector<CaptureDisplay> displays;
};

// Pixels, 4 bytes per pixel (R, G, B, ignored), rows top to bottom, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct CaptureRequest {
    CaptureDisplay display;
    std::vector<CaptureWindow> windows;  // only these are rendered
    int width = 1;                       // output size in pixels
    int height = 1;
    bool showsCursor = false;
    bool ignoreShadows = true;
    // False only where the capture declares that it can leave the menu bar out.
    bool includeMenuBar = true;
    Rgb background;
};

// A capture that keeps what it listed last for the display captures that follow (on macOS,
// every window's description), until it is told that the screenshot is done with it.
class RetainedContent {
  public:
    virtual ~RetainedContent() = default;
    // The screenshot that asked for the last shareable content is done with it: what is kept
    // of it may go.
    virtual void releaseContent() = 0;
};

// Releases the retained content when it goes out of scope, however the screenshot ends.
class ReleaseRetainedContent {
  public:
    explicit ReleaseRetainedContent(RetainedContent* retained) : retained_(retained) {}
    ReleaseRetainedContent(const ReleaseRetainedContent&) = delete;
    ReleaseRetainedContent& operator=(const ReleaseRetainedContent&) = delete;
    ~ReleaseRetainedContent() {
        if (retained_) retained_->releaseContent();
    }

  private:
    RetainedContent* retained_;
};

// What a capture backend can do beyond the calls every backend answers.
struct CaptureCapabilities {
    // A display capture can leave the system's menu bar out of the picture
    // (`CaptureRequest::includeMenuBar`).
    bool leavesOutMenuBar = false;
    // Null where the capture keeps nothing between calls.
    RetainedContent* retainedContent = nullptr;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // What this backend can do; the same answer for the whole life of the service.
    virtual CaptureCapabilities capabilities() = 0;
    // Later calls `done` on the main loop with the current windows and displays, or an error.
    virtual void shareableContent(Completion<ShareableContent> done) = 0;
    // Later calls `done` on the main loop with the display rendered at exactly the requested
    // size, showing only the listed windows over the background colour, or an error.
    virtual void captureDisplay(const CaptureRequest& request, Completion<Image> done) = 0;
};

// ---- Screen activity --------------------------------------------------------------------------

// Watches what some windows show, from the moment it is made until it is destroyed.
class ActivityWatch {
  public:
    virtual ~ActivityWatch() = default;
    // When the watched windows' content last changed (the clock of `SystemInfo::now`), or none
    // when it has not changed since the watch began.
    virtual std::optional<std::chrono::steady_clock::time_point> lastChange() = 0;
};

class ScreenActivity {
  public:
    virtual ~ScreenActivity() = default;
    // Starts watching the windows (as listed by `ScreenCapture::shareableContent`, with the
    // displays they show on); none when the platform cannot watch them.
    virtual std::unique_ptr<ActivityWatch> watch(const std::vector<CaptureWindow>& windows,
                                                 const std::vector<CaptureDisplay>& displays) = 0;
};

}  // namespace ch::platform
