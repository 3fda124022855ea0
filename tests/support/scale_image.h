#pragma once

// Resampling a whole image, for tests and benchmarks that make pictures of a given size.

#include "observe/canvas.h"
#include "platform/capture.h"

namespace ch::test_support {

// `src` resampled to exactly width x height with the same filter as observe::drawScaled (black
// when `src` has no valid pixels). An empty image when a size is not positive or memory runs
// out.
platform::Image scaleImage(const platform::Image& src, int width, int height);

}  // namespace ch::test_support
