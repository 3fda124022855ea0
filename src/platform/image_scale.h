#pragma once

// The image scaler, shared by the screenshot pipeline and the capture backends that compose
// windows at the requested size. Platform-independent: no OS header belongs here.

#include <cstddef>
#include <cstdint>

namespace ch::platform {

// Pixels of 4 bytes each (every channel scaled alike, so any channel order works), rows
// `stride` bytes apart.
struct PixelView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    bool valid() const;
};

struct PixelTarget {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    bool valid() const;
};

// Draws `source` scaled to fill the rectangle (x, y, w, h), in target pixels from the top-left
// corner, over whatever the target already shows. A target pixel is painted when its centre
// (i + 0.5, j + 0.5) lies inside the half-open rectangle [x, x + w) x [y, y + h); the rest of the
// rectangle is clipped away. Down-scaling averages the covered source area (box filter with
// fractional coverage); up-scaling interpolates bilinearly. Does nothing when either side is
// not valid.
void drawScaled(PixelTarget target, PixelView source, double x, double y, double w, double h);

}  // namespace ch::platform
