/*
 * Holds the picture that images are drawn onto: it allocates a zeroed pixel buffer, checks that
 * buffers are as large as their sizes claim, and hands the scaling itself to the platform layer.
 */
#include "observe/canvas.h"

#include <new>
#include <stdexcept>

#include "platform/image_scale.h"

namespace ch::observe {

bool hasPixels(int width, int height, size_t bytes) {
    // The sign tests come first so the division never meets a zero width. Dividing instead of
    // multiplying cannot overflow: 99 bytes at width 5 give 99 / 4 / 5 = 4 full rows, too few for
    // height 5.
    return width > 0 && height > 0 &&
           bytes / kBytesPerPixel / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

std::optional<Canvas> Canvas::create(int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                       static_cast<uint64_t>(kBytesPerPixel);
    // Even two maximal int sizes times 4 fit in 64 bits, so this comparison sees the true byte
    // count.
    if (bytes > std::vector<uint8_t>().max_size()) return std::nullopt;
    try {
        Canvas canvas;
        canvas.width = width;
        canvas.height = height;
        canvas.pixels.assign(static_cast<size_t>(bytes), 0);
        return canvas;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

void drawScaled(Canvas& canvas, const platform::Image& image, double x, double y, double w,
                double h) {
    if (!hasPixels(canvas.width, canvas.height, canvas.pixels.size())) return;
    if (!hasPixels(image.width, image.height, image.pixels.size())) return;
    platform::drawScaled({canvas.pixels.data(), canvas.width, canvas.height,
                          static_cast<size_t>(canvas.width) * kBytesPerPixel},
                         {image.pixels.data(), image.width, image.height,
                          static_cast<size_t>(image.width) * kBytesPerPixel},
                         x, y, w, h);
}

}  // namespace ch::observe
