/*
 * Resamples by drawing the source over the full area of a new canvas, then moving the canvas's
 * pixels into the returned image.
 */
#include "support/scale_image.h"

#include <utility>

namespace ch::test_support {

platform::Image scaleImage(const platform::Image& src, int width, int height) {
    auto canvas = observe::Canvas::create(width, height);
    if (!canvas) return {};
    observe::drawScaled(*canvas, src, 0, 0, width, height);
    platform::Image out;
    out.width = width;
    out.height = height;
    out.pixels = std::move(canvas->pixels);
    return out;
}

}  // namespace ch::test_support
