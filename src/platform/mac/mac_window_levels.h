#pragma once

// The seam's window layers for macOS window levels (CGWindowLevel, as ScreenCaptureKit and the
// window list report them). Plain numbers, so that the table can be read and tested without
// the system's headers; the named levels are those of CGWindowLevel.h.

#include <cstdint>

#include "platform/capture.h"

namespace ch::platform::mac {

inline constexpr int64_t kNormalWindowLevel = 0;       // kCGNormalWindowLevel
inline constexpr int64_t kDockWindowLevel = 20;        // kCGDockWindowLevel
inline constexpr int64_t kPopUpMenuWindowLevel = 101;  // kCGPopUpMenuWindowLevel
inline constexpr int64_t kOverlayWindowLevel = 102;    // kCGOverlayWindowLevel

// Levels below the normal one hold the desktop (its picture, its icons); the floating,
// torn-off menu, modal panel and utility levels lie between normal and the Dock; the Dock,
// main menu and status levels below the pop-up menus; overlays, help, dragging, screen saver,
// the cursor and the rest above them.
constexpr WindowLayer windowLayerOfLevel(int64_t level) {
    if (level < kNormalWindowLevel) return WindowLayer::desktop;
    if (level == kNormalWindowLevel) return WindowLayer::ordinary;
    if (level < kDockWindowLevel) return WindowLayer::floating;
    if (level < kPopUpMenuWindowLevel) return WindowLayer::dock;
    if (level < kOverlayWindowLevel) return WindowLayer::popUp;
    return WindowLayer::overlay;
}

}  // namespace ch::platform::mac
