/*
 * Scales pictures and converts them between raw pixels, PNG and base64 text. Images are drawn onto
 * a zeroed canvas of 4 bytes per pixel, which encodePng feeds to libspng row by row, collecting
 * the output in a string; decodePng goes the other way, into an RGBA image. appendBase64 turns
 * bytes into text. Sizes are checked before pixels are read or allocated, and a refused size or a
 * codec error comes back as an empty result.
 */
#include "observe/image.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/image_scale.h"

namespace ch::observe {

namespace {

constexpr int kBytesPerPixel = 4;

// Valid pixel buffers only: a backend that hands over a short buffer must not make us read
// past its end.
bool hasPixels(int width, int height, size_t bytes) {
    // Both sizes must be positive before the casts and the division. Rounding down is harmless: a
    // partial pixel or row does not count as present.
    return width > 0 && height > 0 &&
           bytes / kBytesPerPixel / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

}  // namespace

std::optional<Canvas> Canvas::create(int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    // Widened before multiplying, as the product in int would overflow from 32768 x 16384 pixels
    // on.
    const auto bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                       static_cast<uint64_t>(kBytesPerPixel);
    if (bytes > std::vector<uint8_t>().max_size()) return std::nullopt;
    try {
        Canvas canvas;
        canvas.width = width;
        canvas.height = height;
        // Zero bytes are black; the fourth byte of a pixel carries no alpha here, so 0 does not
        // mean transparent.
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
    // A buffer shorter than its stated size makes the call a no-op; the caller gets no signal and
    // the canvas keeps what it showed.
    if (!hasPixels(canvas.width, canvas.height, canvas.pixels.size())) return;
    if (!hasPixels(image.width, image.height, image.pixels.size())) return;
    platform::drawScaled({canvas.pixels.data(), canvas.width, canvas.height,
                          static_cast<size_t>(canvas.width) * kBytesPerPixel},
                         {image.pixels.data(), image.width, image.height,
                          static_cast<size_t>(image.width) * kBytesPerPixel},
                         x, y, w, h);
}

platform::Image scaleImage(const platform::Image& src, int width, int height) {
    auto canvas = Canvas::create(width, height);
    if (!canvas) return {};
    // The target rectangle is the whole canvas, so the aspect ratio follows the requested size. If
    // the source buffer is too short nothing is drawn, and the result is a black picture of that
    // size.
    drawScaled(*canvas, src, 0, 0, width, height);
    platform::Image out;
    out.width = width;
    out.height = height;
    out.pixels = std::move(canvas->pixels);
    return out;
}

// ---- PNG ---------------------------------------------------------------------------------

namespace {

struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

// Called by libspng for each piece of output. An exception must not unwind through the C library,
// so a failed append becomes an error code, which makes the encoding call fail.
int appendToString(spng_ctx*, void* user, void* data, size_t length) {
    try {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
        return 0;
    } catch (const std::exception&) {
        return SPNG_IO_ERROR;
    }
}

int zlibStrategy(PngStrategy strategy) {
    switch (strategy) {
        case PngStrategy::kFiltered:
            return Z_FILTERED;
        case PngStrategy::kRle:
            return Z_RLE;
        case PngStrategy::kHuffmanOnly:
            return Z_HUFFMAN_ONLY;
        case PngStrategy::kDefault:
            // Leaves the switch for the return below, which also catches a value outside the
            // enumeration.
            break;
    }
    return Z_DEFAULT_STRATEGY;
}

// Translates the flags bit by bit, so Sub together with Up leaves the encoder a choice between
// those two. With no known bit set, filtering is turned off.
int spngFilters(unsigned filters) {
    int choice = 0;
    if (filters & kPngFilterNone) choice |= SPNG_FILTER_CHOICE_NONE;
    if (filters & kPngFilterSub) choice |= SPNG_FILTER_CHOICE_SUB;
    if (filters & kPngFilterUp) choice |= SPNG_FILTER_CHOICE_UP;
    if (filters & kPngFilterAverage) choice |= SPNG_FILTER_CHOICE_AVG;
    if (filters & kPngFilterPaeth) choice |= SPNG_FILTER_CHOICE_PAETH;
    return choice == 0 ? SPNG_DISABLE_FILTERING : choice;
}

}  // namespace

std::optional<std::string> encodePng(const Canvas& canvas, const PngOptions& options) {
    if (!hasPixels(canvas.width, canvas.height, canvas.pixels.size())) return std::nullopt;
    try {
        SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
        if (!ctx) return std::nullopt;
        std::string png;
        // Desktop content compresses to roughly a tenth of its RGB size; start there rather
        // than copy the output through many small growths.
        png.reserve(
            static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height) * 3 / 10 + 1024);
        // Three 8-bit channels and no alpha, matching the rows built below, which drop the
        // canvas's fourth byte.
        spng_ihdr ihdr{};
        ihdr.width = static_cast<uint32_t>(canvas.width);
        ihdr.height = static_cast<uint32_t>(canvas.height);
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        // The stream, options and header must all be set before encoding starts. The context keeps
        // the address of png, so the string has to stay in place until the last row is written.
        if (spng_set_png_stream(ctx.get(), appendToString, &png) != 0 ||
            spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, options.level) != 0 ||
            spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY,
                            zlibStrategy(options.strategy)) != 0 ||
            spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, spngFilters(options.filters)) != 0 ||
            spng_set_ihdr(ctx.get(), &ihdr) != 0) {
            return std::nullopt;
        }
        // No pixels are passed: the progressive flag only starts the encoder and leaves the rows
        // to the loop below, and the finalize flag has the end of the file written after the last
        // one.
        if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
            return std::nullopt;
        }
        // One RGB row at a time keeps the extra memory to a row plus the compressed output.
        // Each pixel is copied as 4 bytes and the next one overwrites the 4th, hence the spare
        // byte at the end of the row.
        const size_t width = static_cast<size_t>(canvas.width);
        const size_t rowBytes = width * 3;
        std::vector<uint8_t> rgb(rowBytes + 1);
        const uint8_t* src = canvas.pixels.data();
        for (int y = 0; y < canvas.height; ++y) {
            uint8_t* dst = rgb.data();
            // src is not reset per row: canvas rows follow each other without padding, so it
            // already stands at the next row when this loop ends.
            for (size_t x = 0; x < width; ++x, src += kBytesPerPixel, dst += 3) {
                std::memcpy(dst, src, 4);
            }
            const int ret = spng_encode_row(ctx.get(), rgb.data(), rowBytes);
            // libspng reports the last row with SPNG_EOI rather than 0. The same code on an
            // earlier row means the row counts disagree, and counts as failure.
            if (ret != 0 && !(ret == SPNG_EOI && y == canvas.height - 1)) return std::nullopt;
        }
        return png;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<platform::Image> decodePng(std::string_view png) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) return std::nullopt;
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
    // The header alone is read so far, so an oversized picture is refused before its pixels are
    // allocated. The limit is 32768 per side, which also keeps the casts to int below exact.
    constexpr uint32_t kMaxSide = 1u << 15;
    if (ihdr.width > kMaxSide || ihdr.height > kMaxSide) return std::nullopt;
    size_t bytes = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes) != 0) return std::nullopt;
    try {
        platform::Image image;
        image.width = static_cast<int>(ihdr.width);
        image.height = static_cast<int>(ihdr.height);
        image.pixels.resize(bytes);
        // Whatever the file's colour type, the output is 8-bit RGBA; the flag applies a tRNS
        // chunk, if there is one, to the alpha channel.
        if (spng_decode_image(ctx.get(), image.pixels.data(), bytes, SPNG_FMT_RGBA8,
                              SPNG_DECODE_TRNS) != 0) {
            return std::nullopt;
        }
        return image;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// ---- Base64 ------------------------------------------------------------------------------

namespace {

// Every 12-bit value mapped to its two output characters, so each 3-byte group costs two
// lookups.
constexpr std::array<char, 2 * 4096> kBase64Pairs = [] {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<char, 2 * 4096> pairs{};
    for (int v = 0; v < 4096; ++v) {
        // The upper six bits pick the first character and the lower six the second: v = 1238 gives
        // 19 and 22, "T" and "W".
        pairs[2 * v] = kAlphabet[v >> 6];
        pairs[2 * v + 1] = kAlphabet[v & 63];
    }
    return pairs;
}();

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    const size_t n = bytes.size();
    const size_t old = out.size();
    // Rounds up to whole groups: 4 input bytes give 6 / 3 * 4 = 8 characters. The pointer is taken
    // only after this, as resizing may move the buffer.
    out.resize(old + (n + 2) / 3 * 4);
    char* o = out.data() + old;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // End of the complete groups: for 8 bytes it is p + 6, and the loop leaves p at the two bytes
    // the tail handles.
    const unsigned char* end = p + n / 3 * 3;
    for (; p != end; p += 3, o += 4) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        std::memcpy(o, &kBase64Pairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kBase64Pairs[2 * (v & 0xfff)], 2);
    }
    const size_t rest = n % 3;
    if (rest != 0) {
        // p[1] is read only when two bytes remain; with one, it would lie past the input. Absent
        // bytes count as zero bits.
        const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
        std::memcpy(o, &kBase64Pairs[2 * (v >> 12)], 2);
        // Two remaining bytes fill 16 bits, so a third character carries the last four of them;
        // one byte needs only two characters and gets two padding signs.
        o[2] = rest == 2 ? kBase64Pairs[2 * (v & 0xfff)] : '=';
        o[3] = '=';
    }
}

std::string base64(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

}  // namespace ch::observe
