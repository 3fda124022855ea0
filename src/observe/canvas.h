#pragma once

// The canvas a screenshot is composed on: captured display images drawn onto one picture at
// the size the controller sees. Platform-independent: no OS header belongs here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/capture.h"

namespace ch::observe {

inline constexpr int kBytesPerPixel = 4;

// True when `bytes` hold width x height pixels of kBytesPerPixel each and both sizes are
// positive: a backend that hands over a short buffer must not make us read past its end.
bool hasPixels(int width, int height, size_t bytes);

// A width x height picture, 4 bytes per pixel (R, G, B, ignored), rows top to bottom,
// stride width * 4.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    // An opaque black canvas, or nullopt when a size is not positive or memory runs out.
    static std::optional<Canvas> create(int width, int height);
};

// Draws `image` scaled to fill the rectangle (x, y, w, h), in canvas pixels from the top-left
// corner, over whatever the canvas already shows. A canvas pixel is painted when its centre
// (i + 0.5, j + 0.5) lies inside the half-open rectangle [x, x + w) x [y, y + h); the rest of the
// rectangle is clipped away. Down-scaling averages the covered source area (box filter with
// fractional coverage); up-scaling interpolates bilinearly.
void drawScaled(Canvas& canvas, const platform::Image& image, double x, double y, double w,
                double h);

}  // namespace ch::observe
