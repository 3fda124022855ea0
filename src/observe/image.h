#pragma once

// The image pipeline shared by every capture backend: compose captured display images onto one
// canvas at the size the controller sees, encode it as PNG and wrap it in base64 for the JSON
// reply. Platform-independent: no OS header belongs here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ch::observe {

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

// `src` resampled to exactly width x height with the same filter as drawScaled (black when `src`
// has no valid pixels). An empty image when a size is not positive or memory runs out.
platform::Image scaleImage(const platform::Image& src, int width, int height);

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

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks) appended to `out`.
void appendBase64(std::string& out, std::string_view bytes);
std::string base64(std::string_view bytes);

}  // namespace ch::observe
