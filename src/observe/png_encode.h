#pragma once

// A canvas encoded as PNG for the JSON reply.

#include <optional>
#include <string>

#include "observe/canvas.h"

namespace ch::observe {

// Which deflate compressor writes the PNG data (observe/png_deflate.h). ISA-L where the build has
// it; zlib otherwise (macOS, where only system libraries may be linked).
enum class PngDeflater { isal, zlib };
#ifdef HELPER_PNG_ISAL
constexpr PngDeflater kDefaultPngDeflater = PngDeflater::isal;
#else
constexpr PngDeflater kDefaultPngDeflater = PngDeflater::zlib;
#endif
constexpr int kMaxPngLevel = 3;

// Encoder trade-offs. Level 1 of the ISA-L deflate (0 to 3) was picked with
// bench/image_bench.cpp on a desktop screenshot: it deflates a 1280 x 720 frame about seven times
// faster than zlib's level 1 for about a tenth more bytes. Rows are left unfiltered: on desktop
// content that lets the matcher find repeated glyphs and flat runs, and filtered rows came out
// larger and slower with every deflater tried.
struct PngOptions {
    int level = 1;  // 0-3
    PngDeflater deflater = kDefaultPngDeflater;
};

// The canvas as an 8-bit RGB PNG (the ignored byte is dropped), or nullopt when the canvas is
// malformed, the level is out of range, the deflater is not in this build or it fails.
std::optional<std::string> encodePng(const Canvas& canvas, const PngOptions& options = {});

}  // namespace ch::observe
