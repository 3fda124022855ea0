#pragma once

// PNG decoding, for the tests and the benchmarks: the helper itself only writes PNGs, so the
// decoder (libspng) stays out of the helper's own binaries.

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace ch::observe {

// Decodes any PNG into 4-byte RGBX pixels; nullopt when the data is not a valid PNG.
std::optional<platform::Image> decodePng(std::string_view png);

}  // namespace ch::observe
